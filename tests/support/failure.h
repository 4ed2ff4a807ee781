#pragma once

#include <exception>
#include <string>

namespace vetrolog::test {

// The message of the exception that `call` throws, "no failure" when it returns.
template <typename Call>
std::string failureOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace vetrolog::test
