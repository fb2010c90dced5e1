#pragma once

#include <QObject>
#include <QVariant>

class QComboBox;
class QModelIndex;

// Qt lays a box's drop-down list out once, as it opens: an entry that comes while it is open
// hides behind a scroll arrow, one that goes leaves a blank row, and a box filled anew loses the
// highlighted entry (Return then picks nothing, Down starts at the top). While the list is open,
// this lays it out again after its entries changed and keeps the highlighted entry highlighted,
// known by its data (else its text); an entry that went leaves the box's own entry highlighted.
// Lives as long as the box, its parent.
class ComboPopupFollower : public QObject {
    Q_OBJECT
public:
    explicit ComboPopupFollower(QComboBox *combo);

private:
    bool isOpen() const;
    QVariant identity(const QModelIndex &index) const;
    // Before a change: notes the highlighted entry, once per batch of changes.
    void remember();
    // After a change: the list is laid out once the batch is over (one event-loop turn later).
    void schedule();
    void follow();

    QComboBox *m_combo;
    QVariant m_highlighted;
    bool m_remembered = false;
    bool m_scheduled = false;
};
