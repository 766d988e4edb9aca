#pragma once
// The terminal grid's model: a snapshot of the client list, taken from a query
// of the shared database layer that has read its whole result, so no database
// lock outlives the refresh. Eleven fixed columns, found by field name.

#include <QAbstractTableModel>
#include <QIcon>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"

namespace console {

// One grid column: the field it shows and its title.
struct TGridColumn {
  const char* FieldName;
  const char* Title;
  int Width;                     // designed width in pixels, the least it gets
  const char* Sample = nullptr;  // the widest usual cell text, fitted at the grid's font
};

// The grid's columns in order (ClientId ... Status).
const std::vector<TGridColumn>& GridColumns();

class TClientsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TClientsModel(QObject* parent = nullptr);

  // Replaces the rows by every row of the open query (which is left at its
  // end). The cell rules are evaluated here, once per refresh.
  void Load(db::TQuery& query);
  // Forgets every row (a list that could not be read).
  void Clear();
  bool Loaded() const { return loaded_; }

  // The platform images, by index (PlatformImageIndex).
  void SetPlatformImages(std::vector<QIcon> images) { images_ = std::move(images); }

  // The row whose Id equals Id, or -1.
  int FindId(int64_t Id) const;
  // A field's value of a row ("" when the row or the field does not exist).
  std::string FieldText(int row, std::string_view FieldName) const;
  int64_t FieldInteger(int row, std::string_view FieldName) const;
  const db::DbValue& FieldValue(int row, std::string_view FieldName) const;
  // The field name of a grid column ("" outside the grid).
  static std::string ColumnField(int column);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    std::vector<db::DbValue> values;
    std::string statusText;
    int image = -1;
    bool red = false;
  };
  int FieldIndex(std::string_view FieldName) const;

  std::vector<std::string> fields_;
  std::vector<int> columnField_;  // grid column -> index in fields_, or -1
  std::vector<Row> rows_;
  std::vector<QIcon> images_;
  bool loaded_ = false;
};

}  // namespace console
