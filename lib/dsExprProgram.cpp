// Evaluation of a compiled expression: the numeric path and the typed
// program made from it, with the variant evaluation as the fallback.
#include "lib/dsExpr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "lib/dsExprFunctions.h"
#include "platform/rtl/RtlFloat.h"

// --- the numeric path ----------------------------------------------------------------
//
// Most expressions compute with numbers and Booleans only. For those the list
// is also kept as steps (FFast), run without a variant or the heap: as the
// typed program made from them for the kinds the inputs hold (below), or,
// when those kinds allow none, over a stack of values that carry their kind
// (GetValueFast). Both follow the variant rules for the kinds they accept
// (Integer, Int64, Double, Boolean) and give up on anything else, after which
// the variant evaluation runs from the start. Evaluation has no side effects
// on these nodes, so giving up part-way changes nothing.

namespace {

// fcMath: one of the math functions below (its number in `op`), on the
// typed program only.
enum TFastCode : uint8_t { fcPush, fcBinary, fcUnary, fcIf, fcMath };

enum TMathFunction : uint8_t { mfAbs, mfCeil, mfFloor, mfTrunc, mfRound, mfRoundTo, mfDiv, mfMod };

// The math function a function node computes, and its number of parameters.
bool MathFunction(TRPNFunctionClass cls, TMathFunction& which, size_t& arity) {
  static const struct {
    TRPNFunctionClass (*cls)();
    TMathFunction which;
    size_t arity;
  } kFunctions[] = {
      {&TAbsFunction::Class, mfAbs, 1},     {&TCeilFunction::Class, mfCeil, 1},
      {&TFloorFunction::Class, mfFloor, 1}, {&TTruncFunction::Class, mfTrunc, 1},
      {&TRoundFunction::Class, mfRound, 1}, {&TRoundToFunction::Class, mfRoundTo, 2},
      {&TDivFunction::Class, mfDiv, 2},     {&TModFunction::Class, mfMod, 2},
  };
  for (const auto& f : kFunctions)
    if (f.cls() == cls) {
      which = f.which;
      arity = f.arity;
      return true;
    }
  return false;
}

using TFastValue = TdsRPNExpr::TFastValue;

inline bool ToFast(const Variant& v, TFastValue& out) {
  switch (v.VarType()) {
    case varInteger:
    case varInt64:
      out.kind = v.VarType();
      out.i = v.AsIntegerRaw();
      return true;
    case varDouble:
      out.kind = varDouble;
      out.d = v.AsDoubleRaw();
      return true;
    case varBoolean:
      out.kind = varBoolean;
      out.i = v.AsBooleanRaw() ? 1 : 0;
      return true;
    default:
      return false;
  }
}

bool IsInt(const TFastValue& v) { return v.kind == varInteger || v.kind == varInt64; }
double AsDouble(const TFastValue& v) { return v.kind == varDouble ? v.d : static_cast<double>(v.i); }

// The smallest of Integer and Int64 that holds the value.
TFastValue IntValue(int64_t v) {
  TFastValue out;
  out.kind = v >= INT32_MIN && v <= INT32_MAX ? varInteger : varInt64;
  out.i = v;
  return out;
}
TFastValue IntValue(int64_t v, TVarType kind) {
  TFastValue out;
  out.kind = kind;
  out.i = v;
  return out;
}
TFastValue BoolValue(bool b) { return IntValue(b ? 1 : 0, varBoolean); }
TFastValue DoubleValue(double d) {
  TFastValue out;
  out.kind = varDouble;
  out.d = d;
  return out;
}

// The result of a comparison by VarCompare's order (NaN compares equal).
bool Compared(char16_t op, int order) {
  switch (op) {
    case 18:
      return order < 0;
    case 19:
      return order > 0;
    case 20:
      return order <= 0;
    case 21:
      return order >= 0;
    case 22:
      return order != 0;
    default:
      return order == 0;
  }
}

bool FastBinary(char16_t op, const TFastValue& l, const TFastValue& r, TFastValue& out) {
  const bool lb = l.kind == varBoolean, rb = r.kind == varBoolean;
  if (lb || rb) {
    if (!(lb && rb)) return false;  // a Boolean among numbers: the variant rules
    if (op >= 18 && op <= 23) {
      out = BoolValue(Compared(op, static_cast<int>(l.i) - static_cast<int>(r.i)));
      return true;
    }
    if (op == 24 || op == 25) {
      out = BoolValue(op == 25 ? (l.i && r.i) : (l.i || r.i));
      return true;
    }
    return false;
  }
  const bool ints = IsInt(l) && IsInt(r);
  switch (op) {
    case 12:
    case 16:
    case 17: {
      if (ints) {
        int64_t z;
        const bool overflow = op == 16   ? __builtin_add_overflow(l.i, r.i, &z)
                              : op == 17 ? __builtin_sub_overflow(l.i, r.i, &z)
                                         : __builtin_mul_overflow(l.i, r.i, &z);
        if (overflow) return false;
        out = IntValue(z);
        return true;
      }
      const double x = AsDouble(l), y = AsDouble(r);
      out = DoubleValue(op == 16 ? x + y : op == 17 ? x - y : x * y);
      return true;
    }
    case 13: {
      const double x = AsDouble(l), y = AsDouble(r);
      if (y == 0) return false;
      out = DoubleValue(x / y);
      return true;
    }
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: {
      int order;
      if (ints) {
        order = l.i < r.i ? -1 : l.i > r.i ? 1 : 0;
      } else {
        const double x = AsDouble(l), y = AsDouble(r);
        order = x < y ? -1 : x > y ? 1 : 0;
      }
      out = BoolValue(Compared(op, order));
      return true;
    }
    default:
      return false;
  }
}

bool FastUnary(char16_t op, const TFastValue& v, TFastValue& out) {
  switch (op) {
    case 26:  // NOT
      if (v.kind == varBoolean) {
        out = BoolValue(!v.i);
        return true;
      }
      if (!IsInt(v)) return false;
      out = IntValue(~v.i, v.kind);
      return true;
    case 27:
      out = v;
      return true;
    case 28:  // unary minus
      if (v.kind == varDouble) {
        out = DoubleValue(-v.d);
        return true;
      }
      if (v.kind == varInteger) {
        out = -v.i <= INT32_MAX ? IntValue(-v.i, varInteger) : IntValue(-v.i);
        return true;
      }
      if (v.kind != varInt64 || v.i == INT64_MIN) return false;
      out = IntValue(-v.i);
      return true;
    default:
      return false;
  }
}

Variant FromFast(const TFastValue& v) {
  switch (v.kind) {
    case varDouble:
      return Variant::Double(v.d);
    case varBoolean:
      return Variant::Boolean(v.i != 0);
    default:
      return Variant::Integer(v.i, v.kind);
  }
}

}  // namespace

void TdsRPNExpr::BuildFastPath() {
  FFast.clear();
  FFastInputs.clear();
  FInputSlots.clear();
  FInputsFound = false;
  FInputsGeneration = 0;
  std::vector<TFastStep> steps;
  // The input of a node: operands each their own, variables one per name.
  auto input = [this](TRPNObject* node) {
    if (node->ObjectType() == otVariable) {
      const std::string& name = static_cast<TRPNVariable*>(node)->FName;
      for (size_t i = 0; i < FFastInputs.size(); ++i)
        if (FFastInputs[i]->ObjectType() == otVariable &&
            static_cast<TRPNVariable*>(FFastInputs[i])->FName == name)
          return static_cast<int32_t>(i);
    }
    FFastInputs.push_back(node);
    return static_cast<int32_t>(FFastInputs.size() - 1);
  };
  int depth = 0, deepest = 0;
  for (const auto& node : FList) {
    TFastStep step{fcPush, 0, -1, -1};
    int operands = 0;
    switch (node->ObjectType()) {
      case otOperand: {
        TFastValue v;
        if (!ToFast(static_cast<TRPNOperand*>(node.get())->Value, v)) return;
        step.left = input(node.get());
        break;
      }
      case otVariable:
        step.left = input(node.get());
        break;
      case otOperator: {
        step.op = static_cast<TRPNOperator*>(node.get())->OperatorType;
        if (step.op >= 26 && step.op <= 28) {
          step.code = fcUnary;
          operands = 1;
        } else if (step.op == 12 || step.op == 13 || (step.op >= 16 && step.op <= 25)) {
          step.code = fcBinary;
          operands = 2;
        } else {
          return;
        }
        break;
      }
      case otFunction: {
        auto* f = static_cast<TRPNFunction*>(node.get());
        TMathFunction which;
        size_t arity;
        if (f->ClassType() == TIfFunction::Class() && f->Params.size() == 3) {
          step.code = fcIf;
          operands = 3;
        } else if (MathFunction(f->ClassType(), which, arity) && f->Params.size() == arity) {
          step.code = fcMath;
          step.op = which;
          operands = static_cast<int>(arity);
        } else {
          return;
        }
        break;
      }
      default:
        return;
    }
    // A missing operand is the variant rules' case.
    if (depth < operands) return;
    depth = depth - operands + 1;
    deepest = std::max(deepest, depth);
    if (step.code == fcBinary && !steps.empty() && steps.back().code == fcPush) {
      // Operands pushed just before are read in place instead.
      step.right = steps.back().left;
      steps.pop_back();
      if (!steps.empty() && steps.back().code == fcPush) {
        step.left = steps.back().left;
        steps.pop_back();
      }
    }
    steps.push_back(step);
  }
  if (depth != 1) {
    FFastInputs.clear();
    return;
  }
  const size_t inputs = FFastInputs.size();
  FFastStack.assign(static_cast<size_t>(deepest), IntValue(0, varEmpty));
  FFastInputValues.assign(inputs, IntValue(0, varEmpty));
  FInputSlots.assign(inputs, nullptr);
  // The typed program is made at the first evaluation, for the kinds the
  // inputs hold then, and again whenever they hold others. Each step
  // becomes at most two conversions and the operation.
  FTypedKinds.assign(inputs, static_cast<TVarType>(0xFFFF));  // a kind no value has
  FTypedOk = false;
  const size_t most = 3 * steps.size();
  FTypedFits = inputs + most <= UINT16_MAX;
  FTyped.clear();
  FTyped.reserve(most);
  FTypedRegs.assign(inputs + most, TTypedReg{0});
  FTypedStack.assign(static_cast<size_t>(deepest), TTypedSlot{0, 0});
  FFast = std::move(steps);
}

void TdsRPNExpr::ResolveInputs() {
  FInputsGeneration = FVariables.Generation();
  FInputsFound = false;
  for (size_t i = 0; i < FFastInputs.size(); ++i) {
    TRPNObject* node = FFastInputs[i];
    if (node->ObjectType() == otOperand) {
      FInputSlots[i] = &static_cast<TRPNOperand*>(node)->Value;
    } else {
      // A missing variable: its error comes from the variant path.
      const TRPNVariableItem* item = FVariables.Find(static_cast<TRPNVariable*>(node)->FName);
      if (!item) return;
      FInputSlots[i] = &item->Value;
    }
  }
  FInputsFound = true;
}

bool TdsRPNExpr::GetValueFast(TFastValue& result) {
  TFastValue* const inputs = FFastInputValues.data();
  for (size_t i = 0; i < FInputSlots.size(); ++i)
    if (!ToFast(*FInputSlots[i], inputs[i])) return false;
  TFastValue* const base = FFastStack.data();
  TFastValue* top = base;  // the next free entry
  for (const TFastStep& step : FFast) {
    switch (step.code) {
      case fcPush:
        *top++ = inputs[step.left];
        break;
      case fcBinary: {
        const TFastValue r = step.right < 0 ? *--top : inputs[step.right];
        const TFastValue l = step.left < 0 ? *--top : inputs[step.left];
        if (!FastBinary(step.op, l, r, *top)) return false;
        ++top;
        break;
      }
      case fcUnary:
        if (!FastUnary(step.op, top[-1], top[-1])) return false;
        break;
      case fcIf:
        top -= 2;
        if (top[-1].kind != varBoolean) return false;
        top[-1] = top[-1].i ? top[0] : top[1];
        break;
      default:
        return false;  // math functions: the typed program or the variant rules
    }
  }
  result = base[0];
  return true;
}

// --- the typed program -----------------------------------------------------------------
//
// When every input holds a Double, an Integer, an Int64 or a Boolean, the
// kind of every intermediate value follows from the inputs' kinds, so the
// steps can be chosen once: each does exactly one thing to registers of known
// kinds, and the per-evaluation work is one kind check per input. Integers
// computed by operators are kept as the variant rules' results are, in the
// smallest of Integer and Int64 that holds them, so their kind follows from
// their value; an Int64 input or TRUNC's result stays Int64 whatever its
// value. What the numeric path leaves to the variant rules (a Boolean beside
// a number, AND and OR of numbers, NOT of a double, IF whose two values
// differ in kind, a Boolean given to a math function) gets no typed program;
// overflow, division by zero and conversion errors end the run.

namespace {

// ttInteger: Integer or Int64 by the value; ttInt64: Int64 whatever the value.
enum TTypedType : uint8_t { ttDouble, ttInteger, ttInt64, ttBoolean };

bool IsIntType(uint8_t t) { return t == ttInteger || t == ttInt64; }

enum TTypedCode : uint8_t {
  tcToDouble,
  tcDAdd,
  tcDSub,
  tcDMul,
  tcDDiv,
  tcDLess,
  tcDGreater,
  tcDLessEqual,
  tcDGreaterEqual,
  tcDNotEqual,
  tcDEqual,
  tcDNeg,
  tcIAdd,
  tcISub,
  tcIMul,
  tcILess,  // Booleans compare as integers 0 and 1
  tcIGreater,
  tcILessEqual,
  tcIGreaterEqual,
  tcINotEqual,
  tcIEqual,
  tcINeg,
  tcINot,
  tcBAnd,
  tcBOr,
  tcBNot,
  tcIf,
  tcToInt64,  // a double rounded half to even, as Variant::ToInt64
  tcAbs,
  tcCeil,
  tcFloor,
  tcTrunc,
  tcRoundD,
  tcRoundI,
  tcRoundTo,  // a: the value (double), b: the digit (integer)
  tcDiv,      // a, b: integers
  tcMod,
};

// The comparison codes from "<" (18) to "=" (23), in that order.
TTypedCode Comparison(TTypedCode less, char16_t op) {
  return static_cast<TTypedCode>(less + (op - 18));
}

}  // namespace

void TdsRPNExpr::Specialize() {
  FTypedOk = false;
  FTyped.clear();
  const size_t inputs = FInputSlots.size();
  for (size_t i = 0; i < inputs; ++i) FTypedKinds[i] = FInputSlots[i]->VarType();
  if (!FTypedFits) return;
  uint16_t next = static_cast<uint16_t>(inputs);
  auto emit = [&](uint8_t code, uint8_t type, uint16_t a, uint16_t b = 0, uint16_t c = 0) {
    FTyped.push_back(TTypedStep{code, next, a, b, c});
    return TTypedSlot{next++, type};
  };
  auto input = [&](int32_t i, TTypedSlot& out) {
    switch (FTypedKinds[static_cast<size_t>(i)]) {
      case varDouble:
        out = TTypedSlot{static_cast<uint16_t>(i), ttDouble};
        return true;
      case varInteger:
        out = TTypedSlot{static_cast<uint16_t>(i), ttInteger};
        return true;
      case varInt64:
        out = TTypedSlot{static_cast<uint16_t>(i), ttInt64};
        return true;
      case varBoolean:
        out = TTypedSlot{static_cast<uint16_t>(i), ttBoolean};
        return true;
      default:
        return false;
    }
  };
  auto toDouble = [&](TTypedSlot& v) {
    if (IsIntType(v.type)) v = emit(tcToDouble, ttDouble, v.reg);
  };
  auto toInt64 = [&](TTypedSlot& v) {
    if (v.type == ttDouble) v = emit(tcToInt64, ttInt64, v.reg);
  };
  TTypedSlot* const base = FTypedStack.data();
  TTypedSlot* top = base;
  for (const TFastStep& step : FFast) {
    switch (step.code) {
      case fcPush:
        if (!input(step.left, *top++)) return;
        break;
      case fcBinary: {
        TTypedSlot r, l;
        if (step.right < 0)
          r = *--top;
        else if (!input(step.right, r))
          return;
        if (step.left < 0)
          l = *--top;
        else if (!input(step.left, l))
          return;
        const char16_t op = step.op;
        if (l.type == ttBoolean || r.type == ttBoolean) {
          if (l.type != r.type) return;
          if (op >= 18 && op <= 23)
            *top++ = emit(Comparison(tcILess, op), ttBoolean, l.reg, r.reg);
          else if (op == 24 || op == 25)
            *top++ = emit(op == 25 ? tcBAnd : tcBOr, ttBoolean, l.reg, r.reg);
          else
            return;
          break;
        }
        const bool ints = IsIntType(l.type) && IsIntType(r.type);
        if (op == 12 || op == 16 || op == 17) {
          const uint8_t code = op == 12   ? (ints ? tcIMul : tcDMul)
                               : op == 16 ? (ints ? tcIAdd : tcDAdd)
                                          : (ints ? tcISub : tcDSub);
          if (!ints) {
            toDouble(l);
            toDouble(r);
          }
          *top++ = emit(code, ints ? ttInteger : ttDouble, l.reg, r.reg);
        } else if (op == 13) {
          toDouble(l);
          toDouble(r);
          *top++ = emit(tcDDiv, ttDouble, l.reg, r.reg);
        } else if (op >= 18 && op <= 23) {
          if (!ints) {
            toDouble(l);
            toDouble(r);
          }
          *top++ = emit(Comparison(ints ? tcILess : tcDLess, op), ttBoolean, l.reg, r.reg);
        } else {
          return;  // AND, OR of numbers
        }
        break;
      }
      case fcUnary: {
        TTypedSlot& x = top[-1];
        if (step.op == 27) break;
        if (step.op == 26) {
          if (x.type == ttDouble) return;
          x = emit(x.type == ttBoolean ? tcBNot : tcINot, x.type, x.reg);
        } else {
          if (x.type == ttBoolean) return;
          if (x.type == ttDouble)
            x = emit(tcDNeg, ttDouble, x.reg);
          else
            x = emit(tcINeg, ttInteger, x.reg);  // Integer or Int64 by the value
        }
        break;
      }
      case fcIf: {
        const TTypedSlot no = *--top, yes = *--top, test = top[-1];
        if (test.type != ttBoolean || yes.type != no.type) return;
        top[-1] = emit(tcIf, yes.type, test.reg, yes.reg, no.reg);
        break;
      }
      case fcMath: {
        // Parameters of kind "N": a Boolean fails the check.
        const bool two = step.op == mfRoundTo || step.op == mfDiv || step.op == mfMod;
        TTypedSlot second = two ? *--top : TTypedSlot{0, ttDouble};
        TTypedSlot& first = top[-1];
        if (first.type == ttBoolean || second.type == ttBoolean) return;
        switch (step.op) {
          case mfAbs:
          case mfCeil:
          case mfFloor:
          case mfTrunc: {
            toDouble(first);
            static const uint8_t kCodes[] = {tcAbs, tcCeil, tcFloor, tcTrunc};
            static const uint8_t kTypes[] = {ttDouble, ttInteger, ttInteger, ttInt64};
            first = emit(kCodes[step.op], kTypes[step.op], first.reg);
            break;
          }
          case mfRound:
            first = emit(first.type == ttDouble ? tcRoundD : tcRoundI, ttDouble, first.reg);
            break;
          case mfRoundTo:
            toDouble(first);
            toInt64(second);
            first = emit(tcRoundTo, ttDouble, first.reg, second.reg);
            break;
          default:
            toInt64(first);
            toInt64(second);
            first = emit(step.op == mfDiv ? tcDiv : tcMod, ttInteger, first.reg, second.reg);
            break;
        }
        break;
      }
    }
  }
  FTypedResult = base[0];
  FTypedOk = true;
}

inline int TdsRPNExpr::RunTyped(TFastValue& result) {
  const size_t inputs = FInputSlots.size();
  const Variant* const* const slots = FInputSlots.data();
  const TVarType* const kinds = FTypedKinds.data();
  TTypedReg* const r = FTypedRegs.data();
  for (size_t i = 0; i < inputs; ++i) {
    const Variant& v = *slots[i];
    if (v.VarType() != kinds[i]) return -1;
    if (kinds[i] == varDouble)
      r[i].d = v.AsDoubleRaw();
    else if (kinds[i] == varBoolean)
      r[i].i = v.AsBooleanRaw();
    else
      r[i].i = v.AsIntegerRaw();
  }
  if (!FTypedOk) return GetValueFast(result) ? 1 : 0;
  for (const TTypedStep& s : FTyped) {
    TTypedReg& z = r[s.dst];
    const TTypedReg x = r[s.a], y = r[s.b];
    switch (s.code) {
      case tcToDouble:
        z.d = static_cast<double>(x.i);
        break;
      case tcDAdd:
        z.d = x.d + y.d;
        break;
      case tcDSub:
        z.d = x.d - y.d;
        break;
      case tcDMul:
        z.d = x.d * y.d;
        break;
      case tcDDiv:
        if (y.d == 0) return 0;
        z.d = x.d / y.d;
        break;
      // Doubles in VarCompare's order: NaN compares equal to everything.
      case tcDLess:
        z.i = x.d < y.d;
        break;
      case tcDGreater:
        z.i = x.d > y.d;
        break;
      case tcDLessEqual:
        z.i = !(x.d > y.d);
        break;
      case tcDGreaterEqual:
        z.i = !(x.d < y.d);
        break;
      case tcDNotEqual:
        z.i = x.d < y.d || x.d > y.d;
        break;
      case tcDEqual:
        z.i = !(x.d < y.d || x.d > y.d);
        break;
      case tcDNeg:
        z.d = -x.d;
        break;
      case tcIAdd:
        if (__builtin_add_overflow(x.i, y.i, &z.i)) return 0;
        break;
      case tcISub:
        if (__builtin_sub_overflow(x.i, y.i, &z.i)) return 0;
        break;
      case tcIMul:
        if (__builtin_mul_overflow(x.i, y.i, &z.i)) return 0;
        break;
      case tcILess:
        z.i = x.i < y.i;
        break;
      case tcIGreater:
        z.i = x.i > y.i;
        break;
      case tcILessEqual:
        z.i = x.i <= y.i;
        break;
      case tcIGreaterEqual:
        z.i = x.i >= y.i;
        break;
      case tcINotEqual:
        z.i = x.i != y.i;
        break;
      case tcIEqual:
        z.i = x.i == y.i;
        break;
      case tcINeg:
        if (x.i == INT64_MIN) return 0;
        z.i = -x.i;
        break;
      case tcINot:  // keeps Integer within Integer's range, Int64 outside and as Int64
        z.i = ~x.i;
        break;
      case tcBAnd:
        z.i = x.i & y.i;
        break;
      case tcBOr:
        z.i = x.i | y.i;
        break;
      case tcBNot:
        z.i = !x.i;
        break;
      case tcIf:
        z = x.i ? y : r[s.c];
        break;
      case tcToInt64:
        if (!rtl::TryRoundToInt64(x.d, z.i)) return 0;
        break;
      case tcAbs:
        z.d = std::fabs(x.d);
        break;
      case tcCeil:
      case tcFloor: {
        const double v = s.code == tcCeil ? std::ceil(x.d) : std::floor(x.d);
        if (!(v >= -2147483648.0 && v <= 2147483647.0)) return 0;
        z.i = static_cast<int32_t>(v);
        break;
      }
      case tcTrunc: {
        const double v = std::trunc(x.d);
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
        z.i = static_cast<int64_t>(v);
        break;
      }
      // ROUND: the hundredfold by the variant product with Integer 100.
      case tcRoundD:
        z.d = rtl::RoundHalfEven(x.d * 100.0) / 100.0;
        break;
      case tcRoundI: {
        int64_t hundredfold;
        if (__builtin_mul_overflow(x.i, int64_t{100}, &hundredfold)) return 0;
        z.d = rtl::RoundHalfEven(static_cast<double>(hundredfold)) / 100.0;
        break;
      }
      case tcRoundTo: {
        if (y.i < INT32_MIN || y.i > INT32_MAX) return 0;
        const double factor = std::pow(10.0, static_cast<int32_t>(y.i));
        const double scaled = x.d / factor;
        if (!std::isfinite(factor) || factor == 0 || !std::isfinite(scaled)) return 0;
        z.d = rtl::RoundHalfEven(scaled) * factor;
        break;
      }
      case tcDiv:
        if (y.i == 0 || (x.i == INT64_MIN && y.i == -1)) return 0;
        z.i = x.i / y.i;
        break;
      case tcMod:
        if (y.i == 0) return 0;
        z.i = y.i == -1 ? 0 : x.i % y.i;
        break;
    }
  }
  const TTypedReg out = r[FTypedResult.reg];
  switch (FTypedResult.type) {
    case ttDouble:
      result = DoubleValue(out.d);
      break;
    case ttBoolean:
      result = BoolValue(out.i != 0);
      break;
    case ttInt64:
      result = IntValue(out.i, varInt64);
      break;
    default:
      result = IntValue(out.i);
  }
  return 1;
}

Variant TdsRPNExpr::GetValue() {
  if (FList.empty()) throw rtl::Exception("Expression missing.");
  if (!FFast.empty()) {
    if (FInputsGeneration != FVariables.Generation()) ResolveInputs();
    if (FInputsFound) {
      TFastValue fast;
      int done = RunTyped(fast);
      if (done < 0) {
        Specialize();
        done = RunTyped(fast);
      }
      if (done > 0) {
        FPosition = -1;
        return FromFast(fast);
      }
    }
  }
  FPosition = static_cast<int32_t>(FList.size()) - 1;
  try {
    return FList.back()->GetValue();
  } catch (const std::bad_alloc&) {
    throw rtl::EOutOfMemory();
  }
}
