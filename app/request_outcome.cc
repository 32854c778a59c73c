/*
 * Turns the countdown of a request's open parts into one exit status.
 */
#include "app/request_outcome.h"

void RequestOutcome::jobReported(bool succeeded) {
    if (!succeeded) failed_ = true;
    if (--pending_ == 0) settle(failed_ ? kExitFailure : kExitSuccess);
}

void RequestOutcome::requestTaken() {
    if (--pending_ == 0) settle(failed_ ? kExitFailure : kExitSuccess);
}

void RequestOutcome::abandon(int status) { settle(status); }

void RequestOutcome::settle(int status) {
    // After abandon, late reports can still bring the count to 0; the first status stands.
    if (settled_) return;
    settled_ = true;
    status_ = status;
    if (done_) done_(status);
}
