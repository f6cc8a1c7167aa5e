// The engine of the equation parser: checks and evaluates equation texts and
// durations over the expression engine (muparser, used nowhere else). One
// engine per caller; it is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace eqparser {

enum class Status { Ok, Invalid, Overflow };

struct Result {
    Status status = Status::Ok;
    std::string message;  // why it was refused (UTF-8)
    explicit operator bool() const { return status == Status::Ok; }
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The equation is one (parsed, not evaluated beyond one trial value).
    Result check(std::string_view equation);
    // One value per X in first..last into `values` (may be null), with
    // minimum and maximum. Overflow for a value that is not finite, Invalid
    // for last < first.
    Result evaluate(std::string_view equation, int32_t first, int32_t last, double& minimum, double& maximum,
                    double* values);
    // The length of a duration starting at `start`; sets the normal form.
    Result parseDuration(std::string_view text, int64_t start, int32_t& length);
    const std::string& durationText() const { return durationText_; }

private:
    // Sets the expression of the equation parser; Invalid with the message
    // when refused.
    Result prepare(std::string_view equation);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string durationText_ = "#";
};

// The reference of the waveform benchmarks: the expression engine alone,
// X set and the expression evaluated for X = 0 .. count - 1; the sum of the
// values (NaN when the expression is refused).
double plainEvaluation(std::string_view expression, int32_t count);

}  // namespace eqparser
