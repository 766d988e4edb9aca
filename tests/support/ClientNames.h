#pragma once
// The terminals of a clients table in one text, for database tests.

#include <string>

#include "platform/db/Database.h"

namespace testing_support {

// The ClientId of every row in Id order, each followed by ";".
inline std::string ClientNames(db::TDatabase& d) {
  db::TQuery q(d);
  q.Open("SELECT ClientId FROM clients ORDER BY Id");
  std::string names;
  for (; !q.Eof(); q.Next()) names += q.FieldByName("ClientId").AsString() + ";";
  return names;
}

}  // namespace testing_support
