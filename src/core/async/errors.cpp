/*
 * Describes an exception by rethrowing and catching it; null and exceptions not derived from
 * std::exception get fixed texts.
 */
#include "core/async/errors.h"

#include <exception>

namespace pelora {

std::string describeException(const std::exception_ptr& error) {
    if (!error) {
        return "(aucune erreur)";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(exception inconnue)";
    }
}

}  // namespace pelora
