#pragma once

#include "libglimora_export.h"

#include <QString>
#include <QUrl>

// Where the web service lives: one base address (scheme, host, optional port) taken from the
// environment variable GLIMORA_SERVICE_URL when it is set (also when set to nothing), else from
// the value fixed at build time. No address, or one that is not an http or https address, turns
// every online exchange off: nothing is requested and no connection is made.
namespace ServiceAddress {

// The text the address comes from, as configured (for log lines).
LIBGLIMORA_EXPORT QString configuredText();
// The base address, or an empty URL when the online features are off.
LIBGLIMORA_EXPORT QUrl baseUrl();
LIBGLIMORA_EXPORT bool isSet();
// True only for an https service: downloaded programs are accepted only from one.
LIBGLIMORA_EXPORT bool isSecure();
// The address of one of the service's paths ("/update_check.php"); empty when off.
LIBGLIMORA_EXPORT QUrl url(const QString &path);
// True for an http or https address with a host: the only links taken from a reply.
LIBGLIMORA_EXPORT bool isWebUrl(const QUrl &url);

} // namespace ServiceAddress
