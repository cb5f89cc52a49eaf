// The log window: the main window's log as a list with its times, saved,
// cleared and copied from here.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

class QCheckBox;
class QTreeView;
class TLog;

class TLogModel : public QAbstractTableModel {
public:
    explicit TLogModel(TLog& log, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reset();

private:
    TLog& log_;
    int rows_ = 0;
};

class TfmLog : public QDialog {
public:
    TfmLog(QWidget* owner, TLog& log);
    // Every entry's text, one a line, onto the clipboard.
    void CopyToClipboard();
    // The save chooser; tests replace it.
    std::function<QString()> OnChooseFile;

    QTreeView* lvLog;
    QCheckBox* cbExportDate;
    TLogModel* Model;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Save();
    void ClearLog();
    TLog& log_;
};
