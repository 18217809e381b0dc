/*
 * Turns a status code into text by starting from the number and adding a phrase for the codes it
 * knows.
 */
#include "ports/keychain.h"

namespace ov::keychain {

std::string describe_status(std::int32_t status) {
  const char* what = nullptr;
  switch (status) {
    case status_ok:
      what = "no error";
      break;
    case status_io:
      what = "the keychain could not be read or written";
      break;
    case status_param:
      what = "a parameter was not valid";
      break;
    case status_auth_failed:
      what = "access to the keychain item was denied";
      break;
    case status_duplicate_item:
      what = "the item already exists";
      break;
    case status_item_not_found:
      what = "the item could not be found";
      break;
    case status_no_default_keychain:
      what = "there is no default keychain";
      break;
    // An unknown code leaves what null, so the text ends after the number: -1 gives "Keychain
    // error -1".
    default:
      break;
  }
  std::string text = "Keychain error " + std::to_string(status);
  if (what != nullptr) {
    text += ": ";
    text += what;
  }
  return text;
}

}  // namespace ov::keychain
