#pragma once
// The mouse pointers of the displays and their left bars, drawn here (our
// own pictures): zoom in and zoom out (a magnifier with + or -), horizontal
// and vertical move (double arrows), and the trigger-level pointer of the
// left bar (a vertical double arrow beside a mark). Each is made once and
// kept.
#include <QCursor>
#include <cstdint>

enum class QxPointer : std::uint32_t {
    ZoomIn = 140,
    ZoomOut = 141,
    HorizontalMove = 30980,
    VerticalMove = 30981,
    TriggerLevel = 331,
};

QCursor QxPointerShape(QxPointer pointer);
