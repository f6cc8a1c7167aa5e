/*
 * Turns an exception's code and arguments into its message: the constructors pass Template's text
 * for the code to ComposeMessage, which fills the places from left to right.
 */
#include "app/core/tarnexception.h"

std::string CTarnException::ComposeMessage(std::string_view tmpl, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = tmpl.find("%s", pos);
        if (at == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            return out;
        }
        out.append(tmpl.substr(pos, at - pos));
        // Arguments beyond the last place are dropped, since the return above never looks at them.
        if (next != args.end()) {
            out.append(next->substr(0, kMaxArgumentLength));
            ++next;
        }
        // The search goes on in the template, so a key that itself contains "%s" is copied as it
        // stands.
        pos = at + 2;
    }
}

std::string_view CTarnCollectionException::Template(std::int32_t code) noexcept
{
    switch (code) {
        case KeyNotFound:
            return "Key %s not in collection\n";
        case IndexOutOfRange:
            return "Index %s out of range\n";
        case DuplicateKey:
            return "Key %s already in collection\n";
        // GetAt(-1) ends here: its message is empty, and code 13 alone names the cause.
        case IndexWithoutEntry:
            return "";
        case UnknownKeyType:
            return "Unrecognized key Data type\n";
        default:
            return "";
    }
}

std::string_view CTarnSettingException::Template(std::int32_t code) noexcept
{
    switch (code) {
        case IllegalAccess:
            return "Illegal access to a get/set base class member\n";
        case CannotOpenFile:
            return "Failed to open application settings file %s\n";
        case ParentNotComposite:
            return "QxBaseSetting Parent %s is not a composite setting\n";
        default:
            return "";
    }
}
