#include "service/ClientRowEdit.h"

#include "service/ServerProc.h"

void EditClientColumn(TRequest& r, const std::string& column,
                      const std::function<db::DbValue(const db::TField&)>& change) {
  EditClientColumns(r, {column}, [&](db::TQuery& row) -> std::vector<db::DbValue> {
    return {change(row.FieldByName(column))};
  });
}

void EditClientColumns(TRequest& r, const std::vector<std::string>& columns,
                       const std::function<std::vector<db::DbValue>(db::TQuery& row)>& change) {
  const int64_t id = r.query.FieldByName("Id").AsInteger();
  std::string select = "SELECT Id", update;
  for (const std::string& column : columns) {
    select += ", \"" + column + "\"";
    update += (update.empty() ? "\"" : ", \"") + column + "\" = ?";
  }
  r.connection.WriteTransaction([&] {
    db::TQuery q(r.connection);
    q.Open(select + " FROM clients WHERE Id = ?", {id});
    if (q.IsEmpty()) throw db::ERecordChanged("Record changed by another user");
    db::DbParams values = change(q);
    if (values.size() != columns.size())
      throw rtl::Exception("EditClientColumns: one value per column");
    values.emplace_back(id);
    r.connection.Execute("UPDATE clients SET " + update + " WHERE Id = ?", values);
  });
}
