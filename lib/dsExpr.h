#pragma once
// The RPN expression engine: an expression text is compiled once into a
// postfix list of nodes (TdsRPNParser, dsExprParser.cpp) that TdsRPNExpr
// owns and evaluates as often as needed, with variables, data fields from
// the environment, and functions registered in a TdsExprEnvironment.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dsExprVariant.h"
#include "platform/rtl/Rtl.h"

class TdsRPNExpr;
class TdsExprEnvironment;

// Compile and evaluation errors of the engine.
class EExprException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

enum TRPNObjectType { otOperand, otOperator, otFunction, otDataField, otVariable };

// A node of the postfix list. GetValue consumes the node and its operands'
// sub-lists from the owner's cursor (Position), which runs from the end of
// the list towards its start.
class TRPNObject {
 public:
  TRPNObject(TdsRPNExpr* AOwner, TRPNObjectType AObjectType)
      : Owner(AOwner), FObjectType(AObjectType) {}
  virtual ~TRPNObject() = default;
  TRPNObject(const TRPNObject&) = delete;
  TRPNObject& operator=(const TRPNObject&) = delete;

  TRPNObjectType ObjectType() const { return FObjectType; }
  virtual std::string GetString() const = 0;
  virtual Variant GetValue() = 0;
  virtual bool IsAggregate() const { return false; }
  virtual void SetValue(const Variant&) {}

  TdsRPNExpr* Owner;

 protected:
  TRPNObjectType FObjectType;
};

class TRPNOperator : public TRPNObject {
 public:
  TRPNOperator(TdsRPNExpr* AOwner, char16_t type, std::string str)
      : TRPNObject(AOwner, otOperator), OperatorType(type), OperatorStr(std::move(str)) {}
  std::string GetString() const override { return OperatorStr; }
  Variant GetValue() override;

  char16_t OperatorType;  // the token type of the operator (12..28)
  std::string OperatorStr;
};

class TRPNOperand : public TRPNObject {
 public:
  TRPNOperand(TdsRPNExpr* AOwner, Variant v) : TRPNObject(AOwner, otOperand), Value(std::move(v)) {}
  std::string GetString() const override { return Value.ToText(); }
  Variant GetValue() override;
  void SetValue(const Variant& v) override { Value = v; }

  Variant Value;
};

class TRPNDataField : public TRPNObject {
 public:
  TRPNDataField(TdsRPNExpr* AOwner, std::string field)
      : TRPNObject(AOwner, otDataField), FField(std::move(field)) {}
  std::string GetString() const override { return FField; }
  Variant GetValue() override;
  bool IsAggregate() const override { return true; }

  std::string FField;
};

class TRPNVariableItem;

class TRPNVariable : public TRPNObject {
 public:
  TRPNVariable(TdsRPNExpr* AOwner, std::string name)
      : TRPNObject(AOwner, otVariable), FName(std::move(name)) {}
  std::string GetString() const override { return FName; }
  Variant GetValue() override;
  // The item VarByName finds for FName now. The item found last is kept
  // (its slot) until the variables change (TRPNVariables::Generation).
  const TRPNVariableItem& Item();

  std::string FName;

 private:
  TRPNVariableItem* FSlot = nullptr;
  uint64_t FSlotGeneration = 0;
};

class TRPNFunction;

// A function class: the class functions that describe it and how to make a
// node of it. TRPNFunctionClass is a reference to one (each function class
// has a static Class()).
struct TRPNFunctionClassInfo {
  std::string_view FunctionName() const { return name; }
  std::string_view ParamTypes() const { return paramTypes; }
  std::string_view Group() const { return group; }
  std::string_view ParamNames() const { return paramNames; }
  std::string_view Description() const { return description; }

  const char* name;
  const char* paramTypes;
  const char* group;
  const char* paramNames;
  const char* description;
  std::unique_ptr<TRPNFunction> (*create)(TdsRPNExpr* owner, const TRPNFunctionClassInfo* cls);
};
using TRPNFunctionClass = const TRPNFunctionClassInfo*;

class TRPNFunction : public TRPNObject {
 public:
  TRPNFunction(TdsRPNExpr* AOwner, TRPNFunctionClass cls);
  std::string GetString() const override { return FunctionStr; }
  Variant GetValue() override;

  TRPNFunctionClass ClassType() const { return FClass; }
  // Evaluates the node at the cursor into Params[Index].
  virtual void GetParam(int Index);
  virtual Variant Calc() = 0;
  virtual void Aggregate() {}
  virtual void Reset() {}
  // Checks every parameter against its ParamTypes letter; raises on the first failure.
  void CheckParams();

  std::vector<Variant> Params;
  std::string FunctionStr;

 protected:
  TRPNFunctionClass FClass;
};

// Base of SUM, COUNT, MAX, MIN and AVERAGE: folds one value per record.
class TAggregateFunction : public TRPNFunction {
 public:
  using TRPNFunction::TRPNFunction;
  bool IsAggregate() const override { return true; }
  Variant Calc() override { return Variant::Double(Value); }
  void Aggregate() override;  // consumes the node, adds 1 to Count
  void Reset() override {
    Value = 0;
    Count = 0;
  }

  double Value = 0;
  int32_t Count = 0;
};

// --- variables ----------------------------------------------------------------

// The name of a variable item: text whose every change counts as a change of
// the collection holding the item, so that variable nodes find their item
// again (TRPNVariables::Generation).
class TRPNVariableName {
 public:
  TRPNVariableName() = default;
  TRPNVariableName(std::string text) : FText(std::move(text)) {}
  TRPNVariableName(const char* text) : FText(text) {}
  // A copy belongs to no collection until one adopts it.
  TRPNVariableName(const TRPNVariableName& other) : FText(other.FText) {}
  TRPNVariableName& operator=(const TRPNVariableName& other) { return Assign(other.FText); }
  TRPNVariableName& operator=(std::string text) { return Assign(std::move(text)); }
  TRPNVariableName& operator=(const char* text) { return Assign(text); }

  const std::string& Text() const { return FText; }
  operator const std::string&() const { return FText; }
  bool empty() const { return FText.empty(); }
  friend bool operator==(const TRPNVariableName& a, std::string_view b) { return a.FText == b; }

 private:
  friend class TRPNVariables;
  TRPNVariableName& Assign(std::string text) {
    FText = std::move(text);
    if (FGeneration) ++*FGeneration;
    return *this;
  }
  std::string FText;
  uint64_t* FGeneration = nullptr;  // of the collection holding the item
};

class TRPNVariableItem {
 public:
  // Name, or the collection item's default display name when Name is empty.
  std::string DisplayName() const { return Name.empty() ? "TRPNVariableItem" : Name.Text(); }
  TRPNVariableName Name;
  Variant Value;
};

class TRPNVariables {
 public:
  TRPNVariableItem& Add();
  int Count() const { return static_cast<int>(FItems.size()); }
  TRPNVariableItem& Items(int Index);
  const TRPNVariableItem& Items(int Index) const;
  // Copies Name and Value of `item` into the item at Index.
  void SetItems(int Index, const TRPNVariableItem& item);
  void Delete(int Index);
  void Clear();
  // The first item whose Name matches without regard to ASCII case; raises
  // EExprException "Can't find Variable <Name>." when there is none.
  TRPNVariableItem& VarByName(std::string_view Name);
  TRPNVariableItem* Find(std::string_view Name);
  TRPNVariables& operator=(const TRPNVariables& other);
  // Changes with every Add, Delete, Clear, SetItems, assignment and change of
  // an item's Name, so that variable nodes know when to look their item up
  // again.
  uint64_t Generation() const { return FGeneration; }

 private:
  std::vector<std::unique_ptr<TRPNVariableItem>> FItems;
  uint64_t FGeneration = 1;
};

// Sender, VariableName, in-out Value.
using TOnAddVariable =
    std::function<void(TdsRPNExpr* Sender, const std::string& VariableName, Variant& Value)>;

// --- environment -------------------------------------------------------------

struct TRPNFunctionItem {
  TRPNFunctionClass CClass;
};

// The case-insensitive registry of function classes and the source of data
// field values. Filled once, then only read (several expressions may share it).
class TdsExprEnvironment {
 public:
  TdsExprEnvironment() = default;
  virtual ~TdsExprEnvironment() = default;
  TdsExprEnvironment(const TdsExprEnvironment&) = delete;
  TdsExprEnvironment& operator=(const TdsExprEnvironment&) = delete;

  // A name already registered keeps its first class.
  void RegisterFunction(TRPNFunctionClass AClass);
  // A new node of the class registered under Token (any case), Params sized
  // to its ParamTypes; null when none is registered.
  std::unique_ptr<TRPNFunction> FindFunction(TdsRPNExpr* ARPNExpr, std::string_view Token) const;
  TRPNFunctionClass FindClass(std::string_view Token) const;
  // The value of data field FieldName; the base raises
  // EExprException "Can't find DataField <FieldName>.".
  virtual void CalcDataField(const std::string& FieldName, Variant& Result);

  // The registered names, sorted without regard to case, with their items.
  const std::vector<std::pair<std::string, TRPNFunctionItem>>& FunctionList() const {
    return FFunctionList;
  }

 private:
  std::vector<std::pair<std::string, TRPNFunctionItem>> FFunctionList;
};

// --- the expression ------------------------------------------------------------

class TdsRPNExpr {
 public:
  TdsRPNExpr() = default;
  ~TdsRPNExpr();
  TdsRPNExpr(const TdsRPNExpr&) = delete;
  TdsRPNExpr& operator=(const TdsRPNExpr&) = delete;

  const std::string& Expression() const { return FExpression; }
  void SetExpression(std::string s) { FExpression = std::move(s); }  // does not compile
  TdsExprEnvironment* Environment() const { return FEnvironment; }
  void SetEnvironment(TdsExprEnvironment* e) { FEnvironment = e; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t p) { FPosition = p; }
  TRPNVariables& Variables() { return FVariables; }
  void SetVariables(const TRPNVariables& v) { FVariables = v; }
  char16_t DecimalSeparator() const { return FDecimalSeparator; }
  void SetDecimalSeparator(char16_t c) { FDecimalSeparator = c; }
  const TOnAddVariable& OnAddVariable() const { return FOnAddVariable; }
  void SetOnAddVariable(TOnAddVariable h) { FOnAddVariable = std::move(h); }
  const std::vector<std::unique_ptr<TRPNObject>>& RPNList() const { return FList; }

  // Compiles Expression into the node list. A failure leaves the nodes
  // appended before it; the next Prepare frees them.
  void Prepare();
  // A variable node for Token when a variable item matches it (ASCII case
  // ignored), else null.
  std::unique_ptr<TRPNVariable> FindVariable(const std::string& Token);

  // The value of the whole list; raises "Expression missing." when empty.
  Variant GetValue();
  // The aggregate pass.
  void Reset();
  void DoAggregate();
  bool IsAggregate() const;

  // For nodes: evaluates the node at the cursor; a cursor below 0 (an
  // operand that is missing) raises EExprException.
  Variant EvaluateAtCursor();
  // The cursor after the sub-list of the node at `pos` (no evaluation).
  int32_t SkipSubList(int32_t pos) const;
  // For the compiler.
  void Append(std::unique_ptr<TRPNObject> node) { FList.push_back(std::move(node)); }

  // A number, Boolean or integer on the numeric path (see BuildFastPath).
  struct TFastValue {
    TVarType kind;  // varInteger, varInt64, varDouble or varBoolean
    union {
      int64_t i;  // integers; Booleans as 0 and 1
      double d;
    };
  };
  struct TFastStep {
    uint8_t code;  // what the step does (dsExpr.cpp)
    char16_t op;   // the operator's token type
    // A push, or a binary operator's operands: an input read before the
    // steps run (an index into the inputs), or -1 for the stack.
    int32_t left, right;
  };
  // A step of the typed program: registers hold the inputs, then the steps'
  // results, each of a kind fixed when the program was made.
  union TTypedReg {
    int64_t i;  // integers; Booleans as 0 and 1
    double d;
  };
  struct TTypedStep {
    uint8_t code;           // what the step does (dsExpr.cpp)
    uint16_t dst, a, b, c;  // registers
  };
  struct TTypedSlot {
    uint16_t reg;
    uint8_t type;
  };

 private:
  void ClearList();
  // After a compile: the list again as steps over numbers when every node is
  // an operand, variable, arithmetic, comparison or logical operator, IF, or
  // one of the math functions ABS, CEIL, FLOOR, TRUNC, ROUND, ROUNDTO, DIV
  // and MOD.
  void BuildFastPath();
  // Points every input at its operand's value or at the value of the item
  // its variable finds now; FInputsFound false when a variable is missing.
  void ResolveInputs();
  // Makes the typed program for the kinds the inputs hold now (none when a
  // kind or an operation falls outside it). Never allocates.
  void Specialize();
  // 1: the value is in `result`; 0: the variant rules must decide; -1: the
  // inputs hold other kinds than the typed program was made for.
  int RunTyped(TFastValue& result);
  // The value by the numeric path; false when a value or a result falls
  // outside it (text, Null, dates, currency, overflow, division by zero),
  // and the variant rules must decide.
  bool GetValueFast(TFastValue& result);

  TdsExprEnvironment* FEnvironment = nullptr;
  std::string FExpression;
  int32_t FPosition = -1;
  std::vector<std::unique_ptr<TRPNObject>> FList;
  TRPNVariables FVariables;
  TOnAddVariable FOnAddVariable;
  char16_t FDecimalSeparator = u'.';
  std::vector<TFastStep> FFast;        // empty: no numeric path
  std::vector<TFastValue> FFastStack;  // sized when the path is built
  // The operand nodes and one variable node per name; their values are read
  // through FInputSlots, found again whenever the variables change.
  std::vector<TRPNObject*> FFastInputs;
  std::vector<TFastValue> FFastInputValues;
  std::vector<const Variant*> FInputSlots;
  uint64_t FInputsGeneration = 0;  // the variables' generation the slots were found at
  bool FInputsFound = false;
  // The typed program: the input kinds it was made for (with FTypedOk false
  // when they have none), its steps, registers and result.
  std::vector<TVarType> FTypedKinds;
  bool FTypedOk = false;
  bool FTypedFits = false;  // the registers fit the steps' 16-bit numbers
  std::vector<TTypedStep> FTyped;
  std::vector<TTypedReg> FTypedRegs;
  std::vector<TTypedSlot> FTypedStack;
  TTypedSlot FTypedResult{0, 0};
};

// The tokenizer and recursive-descent compiler; one per Prepare.
class TdsRPNParser {
 public:
  explicit TdsRPNParser(std::string_view s);
  void NextToken();
  void SkipBlanks();
  void ParseExpression();
  void ParseSimpleExpression();
  void ParseTerm();
  void ParseFactor();
  void Expect(std::string_view Token);
  [[noreturn]] void UnexpectedToken();

  char16_t TokenType() const { return FTokenType; }
  const std::string& Token() const { return FToken; }

  TdsRPNExpr* FOwner = nullptr;

 private:
  [[noreturn]] void NotTerminated(const char* what);
  bool IsOperandStart() const;
  void ParseIdentifier();
  std::string WholeText() const;

  std::u16string FTextBuf;  // the text up to its end or first NUL
  size_t FText = 0;         // read position
  char16_t FTokenType = 0;
  std::string FToken;
  char16_t FPrevoiusTokenType = 0;
  int FDepth = 0;
};
