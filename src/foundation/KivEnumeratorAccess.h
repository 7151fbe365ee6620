// The library's access point to the constructor of KivEnumerator, which a host never calls (see
// KivAccess.h): `KivEnumeratorAccess::Make<Item>(collection)` makes the enumerator of a
// collection, positioned before its first item.
#pragma once

#include <kiv/foundation/KivEnumerator.h>

namespace Veltrane::Oristal::DataObjects {

class KivEnumeratorAccess {
public:
    template <class Item, class Collection>
    static KivEnumerator<Item, Collection> Make(Collection& collection) noexcept {
        return KivEnumerator<Item, Collection>(collection);
    }
};

}  // namespace Veltrane::Oristal::DataObjects
