#pragma once

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

namespace UiTest {

// The cell of a widget in the grid layout of its parent, (-1, -1) when it is not in it.
inline QPoint gridCell(const QWidget *widget) {
    auto *grid = widget->parentWidget() != nullptr
                     ? qobject_cast<QGridLayout *>(widget->parentWidget()->layout())
                     : nullptr;
    if (grid == nullptr) {
        return QPoint(-1, -1);
    }
    const int index = grid->indexOf(const_cast<QWidget *>(widget));
    if (index < 0) {
        return QPoint(-1, -1);
    }
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return QPoint(column, row);
}

// Deletes what deleteLater scheduled, as the event loop would once control is back in it.
inline void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The application style sheet exactly as the program compiles it in.
inline QString defaultStyleSheet() {
    QFile file(QStringLiteral(":/styles/default.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// Saves a picture of the widget among the test artifacts, when the run collects them.
inline void saveArtifact(QWidget *widget, const QString &fileName) {
    const QString path = TestSupport::artifactPath(fileName);
    if (!path.isEmpty()) {
        EXPECT_TRUE(widget->grab().save(path));
    }
}

// A translation that marks every text with its context, so a test sees which context a widget
// asked for and that it asked again after a language change.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char * = nullptr,
                      int = -1) const override {
        return QStringLiteral("[%1]%2").arg(QString::fromUtf8(context),
                                            QString::fromUtf8(sourceText));
    }
};

// Installing or removing a translator posts the language change to the windows; these deliver
// it at once.
inline void installTranslation(QTranslator &translator) {
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

inline void removeTranslation(QTranslator &translator) {
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

inline QColor pixel(QWidget *widget, const QPoint &at) {
    return widget->grab().toImage().pixelColor(at);
}

} // namespace UiTest
