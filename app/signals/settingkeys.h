#pragma once
// Reading and writing the setting keys of the derived buffers' parameter
// records (averaging parameters, sub-channel limits) in a composite of the
// settings tree.
#include "app/core/settings.h"

namespace qxsettingkeys {

// Reads a key the composite holds (loaded from a setup, or set); a key that
// is missing, or a leaf of another type, leaves `out` as it is.
template <class T>
void Read(const QxCompositeSettingValue& composite, const char* name, T& out)
{
    const QxBaseSettingValue* leaf = composite.Find(name);
    if (!leaf || !(leaf->IsLoaded() || leaf->IsSet()))
        return;
    try {
        T v{};
        leaf->GetValue(v);
        out = v;
    } catch (const CTarnException&) {
        // the default stays
    }
}

// Writes a key, creating its leaf when the composite has none.
template <class Leaf, class T>
void Write(QxCompositeSettingValue& composite, const char* name, const T& value)
{
    QxBaseSettingValue* leaf = composite.Find(name);
    if (!leaf)
        leaf = new Leaf(name, &composite, T{});
    leaf->SetValue(value);
}

// Declares a key with its default, unless the composite has it.
template <class Leaf, class T>
void Declare(QxCompositeSettingValue& composite, const char* name, const T& defaultValue)
{
    if (!composite.Find(name))
        new Leaf(name, &composite, defaultValue);
}

}  // namespace qxsettingkeys
