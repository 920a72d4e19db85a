// The stack of pages passed by Next. It does not own the frames: the main
// form does.
#pragma once

#include "VXWizard/VXInterfacesU.h"

#include <QPointer>

#include <vector>

class TCustomFrameList {
public:
    void Push(TVXCustomFrame* frame) { FFrames.emplace_back(frame); }
    // The top frame, removed; null when empty.
    TVXCustomFrame* Pop()
    {
        if (FFrames.empty()) return nullptr;
        TVXCustomFrame* frame = FFrames.back();
        FFrames.pop_back();
        return frame;
    }
    bool Empty() const { return FFrames.empty(); }
    int Count() const { return static_cast<int>(FFrames.size()); }

private:
    std::vector<QPointer<TVXCustomFrame>> FFrames;
};
