#pragma once
// A channel buffer whose samples freehand editing changes and that
// publishes them further (the generator's waveform buffer): told when an
// edit begins and asked to publish the edited samples when it ends.
class IQxFreehandTarget {
public:
    // The buffer's samples are now the user's (mode 4: drawn by hand).
    virtual void MarkFreehandEdited(int mode) = 0;
    // The edited samples are taken up again and published.
    virtual void RequestUpdate() = 0;

protected:
    ~IQxFreehandTarget() = default;
};
