// The forwarders of the library's internal access points.
//
// A public class keeps the members only the library calls private and names one access class
// its friend (KivDatabaseAccess for KivDatabase, KivTableAccess for KivTable, ...). That class
// lives beside the sources under src/, so a host, which only has include/, cannot reach those
// members, while the library, its modules, tests and benchmarks call them as
// `KivTableAccess::AddRow(table, row, false)` instead of `table.AddRow(row, false)`.
//
// Each forwarder is an inline function template that passes its arguments on unchanged, so the
// call costs what the direct call did (the forwarder is inlined) and every overload and default
// argument of the member stays available under the same name. Arguments that do not deduce (a
// braced list) are spelled with their type at the call site.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

// A forwarder of the instance member `member` of Class: its first argument is the object (const
// or not, a temporary or not, of Class or of a class derived from it).
#define KIV_ACCESS_FORWARD(Class, member)                           \
    template <class Object, class... Args>                          \
    requires std::derived_from<std::remove_cvref_t<Object>, Class>  \
    static decltype(auto) member(Object&& object, Args&&... args) { \
        return object.member(std::forward<Args>(args)...);          \
    }

// A forwarder of the static member `member` of Class.
#define KIV_ACCESS_FORWARD_STATIC(Class, member)           \
    template <class... Args>                               \
    static decltype(auto) member(Args&&... args) {         \
        return Class::member(std::forward<Args>(args)...); \
    }
