#include "service/ClientRowEdit.h"

#include "service/ServerProc.h"

void EditClientColumn(TRequest& r, const std::string& column,
                      const std::function<db::DbValue(const db::TField&)>& change) {
  const int64_t id = r.query.FieldByName("Id").AsInteger();
  r.connection.WriteTransaction([&] {
    db::TQuery q(r.connection);
    q.Open("SELECT Id, \"" + column + "\" FROM clients WHERE Id = ?", {id});
    if (q.IsEmpty()) throw db::ERecordChanged("Record changed by another user");
    db::DbValue value = change(q.FieldByName(column));
    r.connection.Execute("UPDATE clients SET \"" + column + "\" = ? WHERE Id = ?",
                         {std::move(value), id});
  });
}
