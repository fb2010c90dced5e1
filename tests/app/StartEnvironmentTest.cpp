#include "StartEnvironment.h"
#include "TestSupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const char *const kVariable = "GLIMORA_TEST_START_VALUE";

QByteArray readWhenWritten(const QString &path) {
    QByteArray text;
    TestSupport::waitUntil([&] {
        QFile file(path);
        text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return text.endsWith('\n');
    });
    return text;
}

// The program changes a few variables for itself (a silent session bus left out, the X11
// platform, a home folder); what it starts (a program, the desktop's opener of links and
// folders) gets the environment the program was started with.
TEST(StartEnvironment, WhatTheProgramStartsGetsTheEnvironmentItWasStartedWith) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The desktop's opener, as it finds it on the PATH: it says what it was given.
    const QString opener = folder.path() + "/xdg-open";
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$GLIMORA_TEST_START_VALUE $1\" > \"$0.said\"\n");
    }
    ASSERT_TRUE(
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + path);
    qputenv(kVariable, "as started");
    StartEnvironment::record();
    qputenv(kVariable, "changed by the program");

    EXPECT_TRUE(StartEnvironment::processEnvironment().value(kVariable) == "as started");
    ASSERT_TRUE(StartEnvironment::startDetached(
        "sh", {"-c", "echo \"$GLIMORA_TEST_START_VALUE\" > \"$0\"", folder.path() + "/started"}));
    EXPECT_EQ(readWhenWritten(folder.path() + "/started"), QByteArray("as started\n"));

    // Each kind of link the program opens; Qt itself hands each of them to the same opener.
    StartEnvironment::openUrlsWithStartEnvironment();
    for (const QUrl &url :
         {QUrl::fromLocalFile(folder.path()), QUrl("http://127.0.0.1/page"),
          QUrl("https://127.0.0.1/page"), QUrl("mailto:someone@example.invalid")}) {
        SCOPED_TRACE(url.toString().toStdString());
        QFile::remove(opener + ".said");
        ASSERT_TRUE(QDesktopServices::openUrl(url));
        EXPECT_EQ(readWhenWritten(opener + ".said"),
                  "as started " + url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
    }

    qputenv("PATH", path);
    qunsetenv(kVariable);
}

} // namespace
