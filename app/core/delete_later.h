#pragma once
// Ownership of a QObject that may still be inside its own signal or event handling when
// its owner lets go of it (a coroutine resumed from its signal, for example): the object
// is released with deleteLater() instead of delete.

#include <QObject>
#include <memory>

namespace pellora {

struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

template <typename T>
using DeleteLaterPtr = std::unique_ptr<T, DeleteLater>;

}  // namespace pellora
