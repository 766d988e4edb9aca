/*
 * Gives each function class a Class() that returns the address of one static TRPNFunctionClassInfo
 * holding its name, parameter types, group, parameter names, description and a factory for
 * instances.
 */
#pragma once
// Internal to the dsExprFunctions sources: how a function class states its
// class functions, and the six group texts.

#include <memory>

#include "lib/dsExprFunctions.h"

template <class T>
std::unique_ptr<TRPNFunction> CreateExprFunction(TdsRPNExpr* owner, TRPNFunctionClass cls) {
  return std::make_unique<T>(owner, cls);
}

// The info is built on the first call, which C++ makes thread-safe for function-local statics, and
// the same address is returned afterwards, so each class always yields one pointer.
#define DS_EXPR_CLASS(Name, FunctionName, ParamTypes, Group, ParamNames, Description)              \
  TRPNFunctionClass Name::Class() {                                                                \
    static const TRPNFunctionClassInfo info{FunctionName, ParamTypes,  Group,                      \
                                            ParamNames,   Description, &CreateExprFunction<Name>}; \
    return &info;                                                                                  \
  }

namespace exprgroup {
inline constexpr const char* Logical = "Logical";
inline constexpr const char* DateTime = "Date & Time";
inline constexpr const char* Convert = "Convert";
inline constexpr const char* String = "String";
inline constexpr const char* Math = "Math";
inline constexpr const char* System = "System";
}  // namespace exprgroup
