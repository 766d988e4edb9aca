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
  const std::string appid = r.query.FieldByName("ClientId").AsString();
  std::string select = "SELECT Id", update;
  for (const std::string& column : columns) {
    select += ", \"" + column + "\"";
    update += (update.empty() ? "\"" : ", \"") + column + "\" = ?";
  }
  r.connection.WriteTransaction([&] {
    db::TQuery q(r.connection);
    // The terminal's row as it is now (the first with its appid, as the
    // lookup takes it): one released meanwhile is no longer the terminal's,
    // and nothing of it may land in a free row.
    q.Open(select + " FROM clients WHERE ClientId = ? ORDER BY Id LIMIT 1", {appid});
    if (q.IsEmpty()) throw db::ERecordChanged("Record changed by another user");
    const int64_t id = q.FieldByName("Id").AsInteger();
    db::DbParams values = change(q);
    if (values.size() != columns.size())
      throw rtl::Exception("EditClientColumns: one value per column");
    values.emplace_back(id);
    r.connection.Execute("UPDATE clients SET " + update + " WHERE Id = ?", values);
  });
}
