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

// Why a create job left `file` out of its archive, or the files of the folder `file` names, with
// its full path: the cause outside the archive in the words the results give it, else the code.
QString leftOutWords(const LeftOutFile& file);

// The notification of `result`: the create job's table for an Archive result, the extract job's
// for an Extract result. Names are the archive's file name and the target's full path. The
// archive's own faults keep the table's words; a cause that lies outside it (the archive missing
// or unreadable, a folder that is read-only or full, wrong passphrases) is said in plain words
// with the file or folder's full path, the status at the end for a report. The counts say files
// and folders apart ("N file(s) and N folder(s)"); a job whose every file failed did nothing,
// whatever folders it made ("No files were ..."), and one whose files failed only for wrong
// passphrases is no exception. A create job's text names the first files (or folders whose files)
// it left out with why, and how many more; an extraction's, its failures, warnings and the entries
// it wrote under another name apart (their names taken in the target, or changed by the load),
// each cause in words with how many and the first few (entry_groups.h), and the files it kept cut
// short. A failed extraction that had begun to write says what it left on disk after its failure's
// words. The help page (app/data/pages/help.html.in) explains every text this gives.
ResultText wordResult(const JobResult& result);
