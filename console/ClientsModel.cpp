// The terminal grid's model over a snapshot of the client list.

#include "console/ClientsModel.h"

#include <QColor>

#include "console/ClientCells.h"
#include "platform/rtl/Rtl.h"

namespace console {

namespace {

// These numbers must match the positions in GridColumns, because data() tests them directly rather
// than by field name.
enum Column { colClientId = 0, colClientType = 1, colStatus = 10 };

// A shared empty value, returned by reference for a missing field or row, so such a reference
// never points into a temporary.
const db::DbValue kNull;

}  // namespace

const std::vector<TGridColumn>& GridColumns() {
  // Built once on first use; Sample holds the widest usual text, for example the full Status text
  // when both bits are set.
  static const std::vector<TGridColumn> columns = {
      {"ClientId", "Client id", 100},
      {"ClientType", "Platform", 58},
      {"ClientName", "Client name", 140},
      {"ClientGroup", "Group", 90},
      {"ClientVersion", "Version", 60},
      {"LastContact", "Last contact", 128, "2026-12-12 14:55:55"},
      {"AppPath", "App path", 90},
      {"ToTerminalPath", "To terminal path", 100},
      {"FromTerminalPath", "From terminal path", 100},
      {"ClientMsg", "Client message", 90},
      {"Status", "", 130, "Pending (app, client)"},
  };
  return columns;
}

TClientsModel::TClientsModel(QObject* parent) : QAbstractTableModel(parent) {}

std::string TClientsModel::ColumnField(int column) {
  const auto& columns = GridColumns();
  // A negative column or one past the last column gives "", and SortByColumn then does nothing.
  if (column < 0 || static_cast<size_t>(column) >= columns.size()) return "";
  return columns[static_cast<size_t>(column)].FieldName;
}

int TClientsModel::FieldIndex(std::string_view FieldName) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    // The search is case-insensitive over the field names of the last Load, so "id" finds "Id".
    if (rtl::SameText(fields_[i], FieldName)) return static_cast<int>(i);
  }
  return -1;
}

// Every row is built into locals first and swapped in only between beginResetModel and
// endResetModel, so views never see a half-built list.
void TClientsModel::Load(db::TQuery& query) {
  std::vector<std::string> fields;
  for (size_t i = 0; i < query.FieldCount(); ++i) fields.push_back(query.Fields(i).FieldName());
  std::vector<Row> rows;
  rows.reserve(query.RecordCount());

  auto find = [&fields](std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (rtl::SameText(fields[i], name)) return static_cast<int>(i);
    }
    return -1;
  };
  // A field the query lacks gets -1, and value() then yields kNull, which gives an empty text.
  const int idField = find("ClientId"), typeField = find("ClientType"),
            statusField = find("Status"), contactField = find("LastContact");
  // Taken once, so every row of one refresh is judged against the same midnight.
  const rtl::TDateTime today = Today();

  // The text of a value without a copy when it is text already.
  std::string scratch;
  // The returned reference may point at scratch, so it holds only until the next call; each use
  // below reads it before calling again.
  auto text = [&scratch](const db::DbValue& v) -> const std::string& {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    scratch = db::ValueToText(v);
    return scratch;
  };
  for (query.First(); !query.Eof(); query.Next()) {
    Row row;
    row.values.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) row.values.push_back(query.Fields(i).Value());
    auto value = [&row](int field) -> const db::DbValue& {
      return field >= 0 ? row.values[static_cast<size_t>(field)] : kNull;
    };
    int64_t status = 0;
    if (statusField >= 0) {
      // A Status the database layer cannot read as a number counts as 0.
      try {
        status = query.Fields(static_cast<size_t>(statusField)).AsInteger();
      } catch (const std::exception&) {
      }
    }
    row.statusText = StatusText(text(value(idField)), status);
    row.image = PlatformImageIndex(text(value(typeField)));
    // An empty LastContact leaves red false, since there is no contact date to judge.
    if (!text(value(contactField)).empty()) {
      try {
        row.red =
            IsSilentTooLong(query.Fields(static_cast<size_t>(contactField)).AsDateTime(), today);
      } catch (const std::exception&) {
        row.red = false;  // not a date: nothing to judge by
      }
    }
    rows.push_back(std::move(row));
  }

  beginResetModel();
  fields_ = std::move(fields);
  rows_ = std::move(rows);
  columnField_.clear();
  // The grid column to field mapping is rebuilt for each query; a field the query lacks maps to -1
  // and shows a blank cell.
  for (const auto& column : GridColumns()) columnField_.push_back(FieldIndex(column.FieldName));
  loaded_ = true;
  endResetModel();
}

void TClientsModel::Clear() {
  beginResetModel();
  rows_.clear();
  // Field names and column mapping stay as they are; loaded_ false tells Timer1Timer not to
  // overwrite the Id still waiting to be selected.
  loaded_ = false;
  endResetModel();
}

int TClientsModel::FindId(int64_t Id) const {
  const int id = FieldIndex("Id");
  if (id < 0) return -1;
  for (size_t r = 0; r < rows_.size(); ++r) {
    const db::DbValue& v = rows_[r].values[static_cast<size_t>(id)];
    // Only integer values are compared, so an Id held as text never matches.
    if (const auto* i = std::get_if<int64_t>(&v); i != nullptr && *i == Id) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

const db::DbValue& TClientsModel::FieldValue(int row, std::string_view FieldName) const {
  const int f = FieldIndex(FieldName);
  if (f < 0 || row < 0 || static_cast<size_t>(row) >= rows_.size()) return kNull;
  return rows_[static_cast<size_t>(row)].values[static_cast<size_t>(f)];
}

std::string TClientsModel::FieldText(int row, std::string_view FieldName) const {
  return db::ValueToText(FieldValue(row, FieldName));
}

int64_t TClientsModel::FieldInteger(int row, std::string_view FieldName) const {
  const db::DbValue& v = FieldValue(row, FieldName);
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  const std::string text = db::ValueToText(v);
  // A value that is not an integer is parsed from its text; an empty or null value gives 0.
  return text.empty() ? 0 : rtl::StrToInt64(text);
}

int TClientsModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table: no item has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TClientsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(GridColumns().size());
}

QVariant TClientsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: {
      if (column == colStatus) return QString::fromStdString(row.statusText);
      // The platform cell shows only its image, set under DecorationRole.
      if (column == colClientType) return {};  // the image stands for the text
      const int f = columnField_[static_cast<size_t>(column)];
      if (f < 0) return {};
      return QString::fromStdString(db::ValueToText(row.values[static_cast<size_t>(f)]));
    }
    case Qt::DecorationRole:
      // Image -1 (an empty type) shows nothing; an index beyond the images given also shows
      // nothing.
      if (column == colClientType && row.image >= 0 &&
          static_cast<size_t>(row.image) < images_.size()) {
        return images_[static_cast<size_t>(row.image)];
      }
      return {};
    case Qt::ForegroundRole:
      if (row.red) return QColor(Qt::red);
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TClientsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1 in the vertical header.
  if (orientation == Qt::Vertical) return section + 1;  // record numbers
  if (section < 0 || static_cast<size_t>(section) >= GridColumns().size()) return {};
  return QString::fromUtf8(GridColumns()[static_cast<size_t>(section)].Title);
}

}  // namespace console
