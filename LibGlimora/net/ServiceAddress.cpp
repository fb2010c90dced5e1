/*
 * Reads and checks the configured text anew on every call: baseUrl() does the work and isSet(),
 * isSecure() and url() build on it, so no address is cached, and its empty URL makes them answer
 * false, false and empty.
 */
#include "ServiceAddress.h"

#include "ServiceAddressDefault.h"

namespace {
const char *const kEnvironmentVariable = "GLIMORA_SERVICE_URL";
} // namespace

namespace ServiceAddress {

QString configuredText() {
    if (qEnvironmentVariableIsSet(kEnvironmentVariable)) {
        return qEnvironmentVariable(kEnvironmentVariable).trimmed();
    }
    return QString::fromUtf8(GLIMORA_SERVICE_URL_DEFAULT).trimmed();
}

bool isWebUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl baseUrl() {
    const QString text = configuredText();
    if (text.isEmpty()) {
        return QUrl();
    }
    // Strict parsing does not repair a malformed address: the URL comes out invalid and the
    // service counts as off.
    const QUrl url(text, QUrl::StrictMode);
    if (!isWebUrl(url)) {
        return QUrl();
    }
    // Only scheme, host and port name the service; every exchange brings its own path.
    QUrl base;
    base.setScheme(url.scheme().toLower());
    base.setHost(url.host());
    // port() is -1 when the text names none, and setting -1 leaves it out again.
    base.setPort(url.port());
    return base;
}

bool isSet() {
    return !baseUrl().isEmpty();
}

bool isSecure() {
    return baseUrl().scheme() == QLatin1String("https");
}

QUrl url(const QString &path) {
    QUrl result = baseUrl();
    if (!result.isEmpty()) {
        result.setPath(path);
    }
    return result;
}

} // namespace ServiceAddress
