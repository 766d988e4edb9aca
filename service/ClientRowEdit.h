#pragma once
// One column of the terminal's row changed in place: read and written in one
// write transaction, so a concurrent change of any other column (or of the
// same column by another request) is never lost.

#include <functional>
#include <string>

#include "platform/Database.h"

class TRequest;

// Reads `column` of the row the request's query stands on, passes its value
// to `change` and stores what that returns, all in one transaction.
void EditClientColumn(TRequest& r, const std::string& column,
                      const std::function<db::DbValue(const db::TField&)>& change);
