/*
 * Finds the user interface sink through a system's context, stopping at the first null pointer.
 */
#include "app/model/systemsinks.h"

#include "app/model/appcontext.h"

IQxSystemUiSink* QxSystemUiOf(const IQxSystemSeam* system)
{
    QxAppContext* context = system ? system->GetContext() : nullptr;
    return context ? context->SystemUi() : nullptr;
}
