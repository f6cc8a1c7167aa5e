#pragma once
// Single leaves of a settings composite, as the card, channel, system and
// configuration settings read and write them.
#include <optional>

#include "app/core/settings.h"

namespace qxsettingleaf {

// The value of `key` when the composite has it as a loaded leaf of type T.
template <class T>
std::optional<T> loaded(const QxCompositeSettingValue& c, const char* key)
{
    auto* leaf = dynamic_cast<const QxTypedSettingValue<T>*>(c.Find(key));
    if (!leaf || !leaf->IsLoaded())
        return std::nullopt;
    return leaf->Value();
}

// Adds a leaf of kind Leaf named `key` to `c`, holding `value`.
template <class Leaf, class T>
void put(QxCompositeSettingValue* c, const char* key, T placeholder, T value)
{
    (new Leaf(key, c, placeholder))->SetValue(value);
}

}  // namespace qxsettingleaf
