# pellora_add_tests(<target> <dir> LIBS <libs...>)
# Builds every *_test.cpp found directly in <dir> into one GoogleTest executable
# and registers its cases with CTest.
function(pellora_add_tests target dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT PELLORA_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${target} ${test_sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PELLORA_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Library sources of <dir>: every .cpp except tests.
function(pellora_library_sources out dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# pellora_package_headers(<target> <package>)
# Makes the headers of packages/<package> includable as "<package>/..." by <target> and by
# everything that links it, and nothing else: the include root is a folder of the build tree
# that holds only a link to packages/<package>, not packages/ itself. So a library sees the
# packages it links (protocol <- webrtc, host_bridge <- app <- runner; server <- protocol) and
# an include of any other fails to compile (tests/layering checks the arrows that matter).
function(pellora_package_headers target package)
  set(root ${CMAKE_BINARY_DIR}/package_headers/${package})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/packages/${package} ${root}/${package} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
