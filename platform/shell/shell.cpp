/*
 * Hands a URL to the replaceable opener, or to QDesktopServices while none is set, once its scheme
 * has passed the allow-list. Both openUrl forms end in the same check, and a lock guards the
 * opener that all callers share.
 */
#include "platform/shell/shell.h"

#include <QDesktopServices>
#include <mutex>

namespace qx {

namespace {

std::mutex gLock;
UrlOpener gOpener;

}  // namespace

bool isAllowedUrl(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("file"))
        return !url.path().isEmpty();
    return false;
}

OpenUrlResult openUrl(const QUrl& url)
{
    if (!isAllowedUrl(url))
        return OpenUrlResult::NotAllowed;
    UrlOpener opener;
    {
        // The opener is copied out and called after the lock is released; an opener that itself
        // called setUrlOpener would otherwise block on gLock.
        std::lock_guard<std::mutex> lock(gLock);
        opener = gOpener;
    }
    const bool ok = opener ? opener(url) : QDesktopServices::openUrl(url);
    return ok ? OpenUrlResult::Opened : OpenUrlResult::Failed;
}

OpenUrlResult openUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return OpenUrlResult::NotAllowed;
    return openUrl(QUrl(trimmed, QUrl::StrictMode));
}

UrlOpener setUrlOpener(UrlOpener opener)
{
    std::lock_guard<std::mutex> lock(gLock);
    std::swap(gOpener, opener);
    return opener;
}

}  // namespace qx
