#pragma once
// The exception that ends a restore at the user's request: the restore
// error report throws it for the two stop choices, it passes through the
// model objects untouched, and the restore command catches it.
#include <cstdint>
#include <exception>

class QxRestoreCfgException : public std::exception {
public:
    // 3: stop this restore and restore all defaults; 4: stop this restore
    // and select another configuration.
    enum Choice : std::int32_t { StopAndRestoreDefaults = 3, StopAndSelectAnother = 4 };

    explicit QxRestoreCfgException(std::int32_t choice) noexcept : m_choice(choice) {}
    std::int32_t GetChoice() const noexcept { return m_choice; }
    const char* what() const noexcept override { return "restore stopped by the user"; }

private:
    std::int32_t m_choice;
};
