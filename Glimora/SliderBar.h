#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QWidget>

class QTimer;

// A bar of text items with a highlight that slides to the chosen item, slowing down as it
// arrives. The dialogs use it upright as their page selector: a click on an item moves the bar
// there and announces the item, and the dialog shows that page. It paints everything itself and
// is set up through its properties alone. GUI thread only; one 10 ms timer drives the slide.
class SliderBar : public QWidget {
    Q_OBJECT
public:
    enum BarStyle {
        BarStyle_Rect = 0,     // filled rounded rectangle
        BarStyle_Line_Top = 1, // outlined, with a marker line along the named side
        BarStyle_Line_Right = 2,
        BarStyle_Line_Bottom = 3,
        BarStyle_Line_Left = 4,
    };
    Q_ENUM(BarStyle)

    Q_PROPERTY(QColor bgColorStart READ bgColorStart WRITE setBgColorStart)
    Q_PROPERTY(QColor bgColorEnd READ bgColorEnd WRITE setBgColorEnd)
    Q_PROPERTY(QColor barColorStart READ barColorStart WRITE setBarColorStart)
    Q_PROPERTY(QColor barColorEnd READ barColorEnd WRITE setBarColorEnd)
    Q_PROPERTY(QColor textNormalColor READ textNormalColor WRITE setTextNormalColor)
    Q_PROPERTY(QColor textSelectColor READ textSelectColor WRITE setTextSelectColor)
    Q_PROPERTY(QString items READ items WRITE setItems)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex)
    Q_PROPERTY(QString currentItem READ currentItem WRITE setCurrentItem)
    Q_PROPERTY(int bgRadius READ bgRadius WRITE setBgRadius)
    Q_PROPERTY(int barRadius READ barRadius WRITE setBarRadius)
    Q_PROPERTY(int space READ space WRITE setSpace)
    Q_PROPERTY(int lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor)
    Q_PROPERTY(BarStyle barStyle READ barStyle WRITE setBarStyle)
    Q_PROPERTY(bool keyMove READ keyMove WRITE setKeyMove)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal)
    Q_PROPERTY(bool flat READ flat WRITE setFlat)

    explicit SliderBar(QWidget *parent = nullptr);
    ~SliderBar() override;

    QColor bgColorStart() const { return m_bgColorStart; }
    QColor bgColorEnd() const { return m_bgColorEnd; }
    QColor barColorStart() const { return m_barColorStart; }
    QColor barColorEnd() const { return m_barColorEnd; }
    QColor textNormalColor() const { return m_textNormalColor; }
    QColor textSelectColor() const { return m_textSelectColor; }
    QString items() const { return m_items; }
    int currentIndex() const { return m_currentIndex; }
    QString currentItem() const { return m_currentItem; }
    int bgRadius() const { return m_bgRadius; }
    int barRadius() const { return m_barRadius; }
    int space() const { return m_space; }
    int lineWidth() const { return m_lineWidth; }
    QColor lineColor() const { return m_lineColor; }
    BarStyle barStyle() const { return m_barStyle; }
    bool keyMove() const { return m_keyMove; }
    bool horizontal() const { return m_horizontal; }
    bool flat() const { return m_flat; }

    // Where the last paint put the items and where the bar is now; empty before the first paint.
    int itemCount() const { return m_itemList.size(); }
    QRectF itemRect(int index) const;
    QRectF barRect() const { return m_barRect; }
    bool isSliding() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void currentItemChanged(int index, QString item);

public Q_SLOTS:
    void clearItem();
    void setBgColorStart(const QColor &color);
    void setBgColorEnd(const QColor &color);
    void setBarColorStart(const QColor &color);
    void setBarColorEnd(const QColor &color);
    void setTextNormalColor(const QColor &color);
    void setTextSelectColor(const QColor &color);
    // Item texts separated by ';'; empty parts are items too. The current item and the bar stay.
    void setItems(const QString &items);
    void setCurrentIndex(int index);
    void setCurrentItem(const QString &item);
    void setBgRadius(int radius);
    void setBarRadius(int radius);
    void setSpace(int space);
    void setLineWidth(int width);
    void setLineColor(const QColor &color);
    void setBarStyle(SliderBar::BarStyle style);
    void setKeyMove(bool keyMove);
    void setHorizontal(bool horizontal);
    void setFlat(bool flat);

    void moveFirst();
    void moveLast();
    void movePrevious();
    void moveNext();
    // Selects through the item's top-left corner; nothing for an index outside the list.
    void moveTo(int index);
    void moveTo(const QString &item);
    // Selects every item whose rectangle holds the point (edges included), in list order.
    void moveTo(const QPointF &point);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void slide();

private:
    struct Item {
        QString text;
        QRectF rect;
    };

    void drawBackground(QPainter &painter);
    void drawBar(QPainter &painter);
    void drawTexts(QPainter &painter);

    QColor m_bgColorStart;
    QColor m_bgColorEnd;
    QColor m_barColorStart;
    QColor m_barColorEnd;
    QColor m_textNormalColor;
    QColor m_textSelectColor;
    QString m_items;
    int m_currentIndex = -1;
    QString m_currentItem;
    int m_bgRadius = 0;
    int m_barRadius = 0;
    int m_space = 25;
    int m_lineWidth = 3;
    QColor m_lineColor;
    BarStyle m_barStyle = BarStyle_Rect;
    bool m_keyMove = false;
    bool m_horizontal = true;
    bool m_flat = false;

    QVector<Item> m_itemList;
    // The end colours last given, brought back when the bar stops being flat.
    QColor m_savedBgColorEnd;
    QColor m_savedBarColorEnd;
    QRectF m_barRect;
    QRectF m_targetRect;
    double m_position = 0;
    double m_endPosition = 0;
    int m_step = 0;
    bool m_forward = false;
    bool m_firstPaint = true;
    QTimer *m_slideTimer = nullptr;
};
