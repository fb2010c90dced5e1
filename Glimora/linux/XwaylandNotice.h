#pragma once

#include <QLabel>

// The main window's word, in the user's language, that screen sync cannot see this desktop.
class XwaylandNotice : public QLabel {
    Q_OBJECT
public:
    explicit XwaylandNotice(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
};
