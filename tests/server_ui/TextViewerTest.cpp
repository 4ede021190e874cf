/*
 * Checks that openInTextViewer starts a given viewer program with the file's path as its single
 * argument and returns true at once, and that it returns false when the viewer cannot be started.
 */
#include "platform/shell/TextViewer.h"

#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

TEST(TextViewer, StartsTheViewerOnThePathWithoutWaitingForIt) {
    test::TempFolder folder;
    // A viewer that notes its argument.
    const QString viewer = folder.path(u("viewer"));
    const QString noted = folder.path(u("noted.txt"));
    // The script writes its first argument to a temporary file and then renames it, so the note
    // appears whole and the loop below never reads a half-written path.
    test::writeBytes(viewer, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                 noted.toUtf8() + "\"\n");
    QFile::setPermissions(viewer, QFile::ReadOwner | QFile::ExeOwner);

    // The name holds non-ASCII characters and a space, so the path must reach the viewer as one
    // argument with its UTF-8 bytes intact.
    const QString log = folder.path(u("運用 ログ.txt"));
    EXPECT_TRUE(openInTextViewer(log, viewer));
    // Readiness of the other process, not a timer: look for its note.
    const QDeadlineTimer deadline(10000);
    while (!QFile::exists(noted) && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_EQ(QString::fromUtf8(test::readBytes(noted)), log);
}

TEST(TextViewer, AViewerThatCannotBeStartedIsReportedToTheCallerOnly) {
    test::TempFolder folder;
    EXPECT_FALSE(openInTextViewer(folder.path(u("log.txt")), folder.path(u("no-such-viewer"))));
}
