// The words of a job's result: the title and the text of the user notification that reports a
// create job ("Archive") or an extract job ("Extract"). The only place where a job's outcome
// reaches the user.
#pragma once

#include <QString>

#include "app/process_archive.h"

struct ResultText {
    QString title;
    QString text;
};

inline constexpr char kTitleError[] = "Cindervox: Error";
inline constexpr char kTitleSuccess[] = "Cindervox: Success";
inline constexpr char kTitleWarning[] = "Cindervox: Warning";
inline constexpr char kTitleCancel[] = "Cindervox: Cancel";

// The notification of `result`: the create job's table for an Archive result, the extract job's
// for an Extract result. Names are the archive's file name and the target's full path.
ResultText wordResult(const JobResult& result);
