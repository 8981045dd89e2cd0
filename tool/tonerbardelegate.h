// The toner cell: a level bar behind the cell's unchanged text ("85.00%"), as long as the
// text's percentage.
#pragma once

#include <QStyledItemDelegate>

class TonerBarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TonerBarDelegate(QObject* parent = nullptr);

    // The level a cell text stands for, 0 to 100; -1 when the text holds no percentage.
    static double LevelOf(const QString& strText);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
