#pragma once
// Columns of the terminal's row changed in place: read and written in one
// write transaction, so a concurrent change of any other column (or of the
// same columns by another request) is never lost. The row is the terminal's
// as it is then; when it has none (released meanwhile), ERecordChanged is
// raised and nothing is written.

#include <functional>
#include <string>
#include <vector>

#include "platform/db/Database.h"

class TRequest;

// Reads `column` of the terminal's row, passes its value to `change` and
// stores what that returns, all in one transaction.
void EditClientColumn(TRequest& r, const std::string& column,
                      const std::function<db::DbValue(const db::TField&)>& change);

// The same for several columns: `change` gets the row as it is now (a query
// on Id and the columns) and returns their new values in the order of
// `columns`.
void EditClientColumns(TRequest& r, const std::vector<std::string>& columns,
                       const std::function<std::vector<db::DbValue>(db::TQuery& row)>& change);
