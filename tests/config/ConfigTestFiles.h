#pragma once
// Files the configuration tests lay out by hand, as a user or an older version would leave them.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace ConfigTest {

inline void writeText(const QString &path, const QByteArray &text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(text), text.size()) << path.toStdString();
}

} // namespace ConfigTest
