#include "FrameItem.h"

#include "ScreenSyncEditScene.h"

#include <QPainter>

namespace {
const QColor kNoFrame(120, 120, 120);
} // namespace

FrameItem::FrameItem() = default;

void FrameItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
    if (m_frame.isNull()) {
        painter->fillRect(rect(), kNoFrame);
        return;
    }
    // The mode samples a mirrored frame for a reversed strip; mirrored back, the editor shows the
    // screen as the user sees it.
    auto *editScene = qobject_cast<ScreenSyncEditScene *>(scene());
    const bool mirrored = editScene != nullptr && editScene->direction() == 1;
    painter->drawImage(rect(), mirrored ? m_frame.mirrored(true, false) : m_frame);
}
