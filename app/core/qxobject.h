#pragma once
// The common root of the data-model objects (channels, traces, cards,
// triggers, generator cards, spectrum traces, parameter entries).
//
// Model objects are created with their constructors and destroyed through
// the virtual destructor; kinds are told apart with dynamic_cast. Nothing is
// created by class name and no object writes itself to an archive: all
// persistence goes through the settings tree.
#include <cstdint>

// Index of a kind's picture in the application's image list; the picture of
// the selected state is the next index. The tree fill subtracts 6 and 5 from
// a channel's index, so these numbers are a contract with the image list.
namespace QxImageIndex {
inline constexpr std::int32_t kNone = -1;
inline constexpr std::int32_t kCard = 4;
inline constexpr std::int32_t kCardChannel = 6;  // also zoom and generator waveform channels
inline constexpr std::int32_t kZoomChannel = 6;
inline constexpr std::int32_t kGeneratorChannel = 6;
inline constexpr std::int32_t kFileChannel = 8;
inline constexpr std::int32_t kMathChannel = 10;  // also a channel made by the default constructor
inline constexpr std::int32_t kDefaultChannel = 10;
inline constexpr std::int32_t kSubChannel = 12;
inline constexpr std::int32_t kAveragedChannel = 14;
inline constexpr std::int32_t kGeneratorCard = 26;

// The picture of the selected state.
constexpr std::int32_t Selected(std::int32_t index) noexcept { return index + 1; }
}  // namespace QxImageIndex

class QxObject {
public:
    QxObject() = default;
    explicit QxObject(std::int32_t imageIndex) noexcept : m_imageIndex(imageIndex) {}
    QxObject(const QxObject&) = default;
    QxObject& operator=(const QxObject&) = default;
    virtual ~QxObject() = default;

    // Name of the most derived kind, for diagnostics.
    virtual const char* GetClassName() const { return "QxObject"; }

    std::int32_t GetImageIndex() const noexcept { return m_imageIndex; }
    void SetImageIndex(std::int32_t index) noexcept { m_imageIndex = index; }

    // Kinds that never set it (the trigger) read -1.
    std::int32_t m_imageIndex = QxImageIndex::kNone;
};

// One entry of a channel's parameter list.
class QxParameter : public QxObject {
public:
    QxParameter() = default;
    explicit QxParameter(std::int32_t v) noexcept : value(v) {}
    const char* GetClassName() const override { return "QxParameter"; }

    std::int32_t value = 0;
};
