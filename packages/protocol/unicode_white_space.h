#pragma once
// The code points matched by the usual \s class, ECMAScript flavour: ASCII white space plus
// the Unicode space separators, the line and paragraph separators and the BOM. Desk IDs drop
// them and received file names trim them.

namespace pellora {

inline bool isUnicodeWhiteSpace(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace pellora
