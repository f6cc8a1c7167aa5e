// QxTrace: record separators and time-stamp marks.
#include <QPainter>

#include "app/display/trace.h"

void QxTrace::DrawRecordSeparators(QPainter&, double, double) {}
void QxTrace::DrawTimeStampMarks(QPainter&, double, double) {}
