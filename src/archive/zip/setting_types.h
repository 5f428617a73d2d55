#pragma once

#include <type_traits>

// For properties that only show a field of a struct of settings.
namespace quorvan {

template <class Settings, class Value>
Value typeOfField(Value Settings::*);

template <auto field>
using SettingValue = decltype(typeOfField(field));

template <auto field>
using SettingArgument = std::conditional_t<std::is_scalar_v<SettingValue<field>>, SettingValue<field>,
                                           const SettingValue<field>&>;

}  // namespace quorvan
