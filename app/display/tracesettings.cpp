// QxTrace: the "Trace %02d" composite of a display's settings.
#include "app/core/settings.h"
#include "app/display/trace.h"

void QxTrace::SaveSettings(QxCompositeSettingValue&) {}
void QxTrace::DeclareSettings(QxCompositeSettingValue&, std::int32_t) {}
std::int32_t QxTrace::GetLastSavedTraceIndex(const QxCompositeSettingValue&) { return 0; }
void QxTrace::RestoreSettings(QxCompositeSettingValue&) {}
void QxTrace::RestoreDefault(const DefaultRestoreRequest&) {}
void QxTrace::SaveParameterSettings(QxCompositeSettingValue&) {}
void QxTrace::RestoreParameterSettings(const QxCompositeSettingValue&) {}
