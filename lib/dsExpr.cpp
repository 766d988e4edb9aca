/*
 * Evaluates a compiled postfix node list by moving a cursor from its end towards its start. Each
 * node's GetValue first steps the cursor past itself and then evaluates its operands from the
 * cursor, so an operand nearer the operator is read first. Operators compute through ComputeBinary
 * and wrap its errors in a "Can't calculate" message. Variable nodes cache a pointer to their item
 * and trust it only while the collection's generation counter is unchanged. The environment keeps
 * function classes in a vector sorted without regard to case and finds them by binary search with
 * that same ordering.
 */
#include "lib/dsExpr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "lib/dsExprFunctions.h"
#include "platform/rtl/RtlFloat.h"

namespace {

// Binary and unary operators: the operator's own computation, before the
// "Can't calculate" wrapping.
bool IsStringKind(const Variant& v) { return v.IsStringKind(); }

Variant ComputeBinary(char16_t type, const Variant& l, const Variant& r) {
  // Text on either side switches to text rules: both sides are converted to text, 16 joins them,
  // the comparisons compare the texts, and any other operator raises.
  if (IsStringKind(l) || IsStringKind(r)) {
    std::string a = l.ToText(), b = r.ToText();
    switch (type) {
      case 16:
        return Variant::UString(a + b);
      case 18:
        return Variant::Boolean(CompareUtf16(a, b) < 0);
      case 19:
        return Variant::Boolean(CompareUtf16(a, b) > 0);
      case 20:
        return Variant::Boolean(CompareUtf16(a, b) <= 0);
      case 21:
        return Variant::Boolean(CompareUtf16(a, b) >= 0);
      case 22:
        return Variant::Boolean(a != b);
      case 23:
        return Variant::Boolean(a == b);
      default:
        throw rtl::Exception("Operator not applicable.");
    }
  }
  switch (type) {
    case 12:
      return VarMul(l, r);
    case 13:
      return VarFDiv(l, r);
    case 16:
      // A Null left side is what GetValue passes when no left operand exists, so 16 then yields
      // the right value unchanged and 17 negates it.
      if (l.IsNull()) return r;
      // A date plus or minus a number stays a Date; the number is added to the raw day value
      // instead of going through VarAdd.
      if (l.VarType() == varDate && r.IsNumberKind())
        return Variant::Date(l.AsDoubleRaw() + r.ToDouble());
      return VarAdd(l, r);
    case 17:
      if (l.IsNull()) return VarNeg(r);
      if (l.VarType() == varDate && r.IsNumberKind())
        return Variant::Date(l.AsDoubleRaw() - r.ToDouble());
      return VarSub(l, r);
    case 18:
      return Variant::Boolean(VarCompare(l, r) == TVarCompare::Less);
    case 19:
      return Variant::Boolean(VarCompare(l, r) == TVarCompare::Greater);
    case 20:
      return Variant::Boolean(VarCompare(l, r) != TVarCompare::Greater);
    case 21:
      return Variant::Boolean(VarCompare(l, r) != TVarCompare::Less);
    case 22:
      return Variant::Boolean(VarCompare(l, r) != TVarCompare::Equal);
    case 23:
      return Variant::Boolean(VarCompare(l, r) == TVarCompare::Equal);
    case 24:
      return VarOr(l, r);
    case 25:
      return VarAnd(l, r);
    default:
      throw rtl::Exception("Operator not applicable.");  // "/=", "%="
  }
}

}  // namespace

// --- nodes ----------------------------------------------------------------------

Variant TRPNOperator::GetValue() {
  TdsRPNExpr& e = *Owner;
  // Steps the cursor off this node so the operand evaluations below read the nodes beneath it.
  e.SetPosition(e.Position() - 1);
  // Types from 26 upwards take a single operand: 26 applies VarNot, 28 applies VarNeg, and any
  // other such type returns the operand as it is.
  if (OperatorType >= 26) {
    Variant x = e.EvaluateAtCursor();
    try {
      if (OperatorType == 26) return VarNot(x);
      if (OperatorType == 28) return VarNeg(x);
      return x;
    } catch (const rtl::Exception& ex) {
      throw EExprException("Can't calculate " + OperatorStr + " " + x.ToText() + ".\r\n" +
                           ex.what() + ".");
    }
  }
  // The right operand sits directly below the operator, so it is evaluated first. For the list "a
  // b -" the cursor moves from 2 to 1 and evaluates b, and that evaluation leaves it at 0 for a.
  Variant r = e.EvaluateAtCursor();
  // When the right operand used up the list, the left side becomes Null. ComputeBinary then treats
  // a leading 16 or 17 as unary.
  Variant l = e.Position() < 0 ? Variant::Null() : e.EvaluateAtCursor();
  try {
    return ComputeBinary(OperatorType, l, r);
  } catch (const rtl::Exception& ex) {
    throw EExprException("Can't calculate " + l.ToText() + OperatorStr + r.ToText() + ".\r\n" +
                         ex.what() + ".");
  }
}

Variant TRPNOperand::GetValue() {
  Owner->SetPosition(Owner->Position() - 1);
  return Value;
}

Variant TRPNDataField::GetValue() {
  Owner->SetPosition(Owner->Position() - 1);
  TdsExprEnvironment* env = Owner->Environment();
  if (!env) throw EExprException("Can't find DataField " + FField + ".");
  Variant result;
  env->CalcDataField(FField, result);
  return result;
}

Variant TRPNVariable::GetValue() {
  Owner->SetPosition(Owner->Position() - 1);
  return Item().Value;
}

const TRPNVariableItem& TRPNVariable::Item() {
  TRPNVariables& vars = Owner->Variables();
  // The slot is trusted only while the generation matches. Delete, Clear and assignment free or
  // replace items, and each of them changes the generation, so a stale pointer is never used.
  if (FSlot && FSlotGeneration == vars.Generation()) return *FSlot;
  // Cleared before the lookup so that a failing VarByName leaves no old slot behind.
  FSlot = nullptr;
  TRPNVariableItem& item = vars.VarByName(FName);
  FSlotGeneration = vars.Generation();
  FSlot = &item;
  return item;
}

TRPNFunction::TRPNFunction(TdsRPNExpr* AOwner, TRPNFunctionClass cls)
    : TRPNObject(AOwner, otFunction), Params(cls->ParamTypes().size()), FClass(cls) {}

Variant TRPNFunction::GetValue() {
  Owner->SetPosition(Owner->Position() - 1);
  // Parameters are taken from last to first because the last one lies nearest the function node.
  for (int i = static_cast<int>(Params.size()) - 1; i >= 0; --i) GetParam(i);
  CheckParams();
  return Calc();
}

void TRPNFunction::GetParam(int Index) {
  Params[static_cast<size_t>(Index)] = Owner->EvaluateAtCursor();
}

void TRPNFunction::CheckParams() {
  std::string_view types = FClass->ParamTypes();
  for (size_t p = 0; p < types.size() && p < Params.size(); ++p) {
    Variant& v = Params[p];
    const char* name = nullptr;
    switch (types[p]) {
      case 'B':
        if (!v.IsBoolean()) name = "Boolean";
        break;
      case 'D':
        if (!v.IsDateTimeKind()) name = "DateTime";
        break;
      case 'N':
        if (!v.IsNumberKind()) name = "Number";
        break;
      case 'S':
        // For 'S', a Null or Empty parameter is replaced by empty text instead of failing the
        // check.
        if (v.IsNull() || v.IsEmpty())
          v = Variant::UString(std::string());
        else if (!v.IsStringKind())
          name = "String";
        break;
      default:
        break;
    }
    if (name)
      throw EExprException("Parameter " + std::to_string(p + 1) + " should be of type " + name +
                           ". Value of parameter is " + v.ToText() + ".");
  }
}

void TAggregateFunction::Aggregate() {
  Owner->SetPosition(Owner->Position() - 1);
  // The base only moves the cursor off the node and counts the record; it does not evaluate the
  // parameters.
  ++Count;
}

// --- variables ---------------------------------------------------------------------

TRPNVariableItem& TRPNVariables::Add() {
  ++FGeneration;
  FItems.push_back(std::make_unique<TRPNVariableItem>());
  // Tying the name to this collection's counter makes any later rename change Generation.
  FItems.back()->Name.FGeneration = &FGeneration;
  return *FItems.back();
}

void TRPNVariables::Clear() {
  ++FGeneration;
  FItems.clear();
}

TRPNVariableItem& TRPNVariables::Items(int Index) { return *FItems.at(static_cast<size_t>(Index)); }
const TRPNVariableItem& TRPNVariables::Items(int Index) const {
  return *FItems.at(static_cast<size_t>(Index));
}

void TRPNVariables::SetItems(int Index, const TRPNVariableItem& item) {
  TRPNVariableItem& target = Items(Index);
  ++FGeneration;
  // Assigning Name through Assign bumps the counter a second time, since target already belongs to
  // this collection.
  target.Name = item.Name;
  target.Value = item.Value;
}

void TRPNVariables::Delete(int Index) {
  // Done first so that an out-of-range index throws before the generation changes.
  Items(Index);  // bounds check
  ++FGeneration;
  FItems.erase(FItems.begin() + Index);
}

TRPNVariableItem* TRPNVariables::Find(std::string_view Name) {
  for (auto& item : FItems)
    if (rtl::SameText(item->Name.Text(), Name)) return item.get();
  return nullptr;
}

TRPNVariableItem& TRPNVariables::VarByName(std::string_view Name) {
  TRPNVariableItem* item = Find(Name);
  if (!item) throw EExprException("Can't find Variable " + std::string(Name) + ".");
  return *item;
}

TRPNVariables& TRPNVariables::operator=(const TRPNVariables& other) {
  if (this == &other) return *this;
  std::vector<std::unique_ptr<TRPNVariableItem>> copy;
  for (const auto& item : other.FItems) {
    copy.push_back(std::make_unique<TRPNVariableItem>(*item));
    // Copied names belong to no collection, so each copy is tied to this collection's counter.
    copy.back()->Name.FGeneration = &FGeneration;
  }
  FItems = std::move(copy);
  ++FGeneration;
  return *this;
}

// --- environment -------------------------------------------------------------------

namespace {
bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names compare without regard to case; ASCII names (all built-in ones) take
// the cheap path, which orders them the same way.
int CompareNames(std::string_view a, std::string_view b) {
  // Both paths ignore case. The cheaper CompareText is used only when both names are ASCII.
  return IsAscii(a) && IsAscii(b) ? rtl::CompareText(a, b) : rtl::AnsiCompareText(a, b);
}

auto FindSlot(const std::vector<std::pair<std::string, TRPNFunctionItem>>& list,
              std::string_view name) {
  // Uses the same ordering as the insertions, so the vector stays sorted and lower_bound returns
  // either the match or the insertion point.
  return std::lower_bound(
      list.begin(), list.end(), name,
      [](const auto& entry, std::string_view n) { return CompareNames(entry.first, n) < 0; });
}
}  // namespace

void TdsExprEnvironment::RegisterFunction(TRPNFunctionClass AClass) {
  std::string name(AClass->FunctionName());
  auto it = FindSlot(FFunctionList, name);
  // A duplicate name, in any case, leaves the first registration in place.
  if (it != FFunctionList.end() && CompareNames(it->first, name) == 0) return;
  FFunctionList.insert(FFunctionList.begin() + (it - FFunctionList.begin()),
                       {name, TRPNFunctionItem{AClass}});
}

TRPNFunctionClass TdsExprEnvironment::FindClass(std::string_view Token) const {
  auto it = FindSlot(FFunctionList, Token);
  if (it == FFunctionList.end() || CompareNames(it->first, Token) != 0) return nullptr;
  return it->second.CClass;
}

std::unique_ptr<TRPNFunction> TdsExprEnvironment::FindFunction(TdsRPNExpr* ARPNExpr,
                                                               std::string_view Token) const {
  TRPNFunctionClass cls = FindClass(Token);
  if (!cls) return nullptr;
  // The class's create function builds the node, and the TRPNFunction constructor sizes Params
  // from ParamTypes.
  return cls->create(ARPNExpr, cls);
}

void TdsExprEnvironment::CalcDataField(const std::string& FieldName, Variant&) {
  throw EExprException("Can't find DataField " + FieldName + ".");
}

// --- the expression ------------------------------------------------------------------

TdsRPNExpr::~TdsRPNExpr() {
  FVariables.Clear();
  ClearList();
}

void TdsRPNExpr::ClearList() {
  FFast.clear();
  FFastInputs.clear();
  FInputSlots.clear();
  FInputsFound = false;
  while (!FList.empty()) FList.pop_back();
}

std::unique_ptr<TRPNVariable> TdsRPNExpr::FindVariable(const std::string& Token) {
  if (!FVariables.Find(Token)) return nullptr;
  return std::make_unique<TRPNVariable>(this, Token);
}

Variant TdsRPNExpr::EvaluateAtCursor() {
  // A negative cursor here means some node needed more operands than the list holds below it.
  if (FPosition < 0)
    throw EExprException("List index out of bounds (" + std::to_string(FPosition) + ")");
  return FList[static_cast<size_t>(FPosition)]->GetValue();
}

// Walks the same shape GetValue consumes, without evaluating anything. For "a b + c *" at pos 4:
// skipping c gives 2, then "+" skips b and a, and the result is -1.
int32_t TdsRPNExpr::SkipSubList(int32_t pos) const {
  if (pos < 0) return -1;
  const TRPNObject* node = FList[static_cast<size_t>(pos)].get();
  int32_t q = pos - 1;
  switch (node->ObjectType()) {
    case otOperator: {
      auto* op = static_cast<const TRPNOperator*>(node);
      q = SkipSubList(q);
      if (op->OperatorType < 26 && q >= 0) q = SkipSubList(q);
      return q;
    }
    case otFunction: {
      size_t n = static_cast<const TRPNFunction*>(node)->Params.size();
      for (size_t i = 0; i < n && q >= 0; ++i) q = SkipSubList(q);
      return q;
    }
    default:
      return q;
  }
}

void TdsRPNExpr::Reset() {
  for (auto& node : FList)
    if (node->ObjectType() == otFunction) static_cast<TRPNFunction*>(node.get())->Reset();
}

void TdsRPNExpr::DoAggregate() {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i]->ObjectType() != otFunction) continue;
    // Places the cursor on the function node so that its Aggregate reads its parameters from below
    // it.
    FPosition = static_cast<int32_t>(i);
    static_cast<TRPNFunction*>(FList[i].get())->Aggregate();
  }
}

bool TdsRPNExpr::IsAggregate() const {
  return std::any_of(FList.begin(), FList.end(), [](const auto& node) {
    // Only function nodes are asked here, so a data field node alone does not make the expression
    // aggregate.
    return node->ObjectType() == otFunction && node->IsAggregate();
  });
}
