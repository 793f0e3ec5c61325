#pragma once

// How each layer reports a failure. New code keeps to this; older code
// follows it where it is touched anyway.
//
// platform/  A system-level operation returns 0 or an errno value (int):
//            MoveNoReplace, WriteAll, SyncFile, MakeDir, RemoveFile,
//            DurableFileGroup::Commit (one per file). Where a value comes
//            back instead, failure is the "no value" of its type with errno
//            set: a UniqueFd that is not ok(), -1 from ReadFull, FileSize and
//            FileMTime, std::nullopt (FindFirstFile, RegistryStore). A plain
//            question answers bool (PathExists, ReadWholeFile). Never -errno.
//            WinError.h maps errno to the Windows numbers the logs and
//            callers expect; GetLastWinError/SetLastWinError is the calling
//            thread's last error, set only where a caller reads it as the
//            original interface does.
// common/    Answers and conversions: bool, an empty string, -1 or nullopt
//            for "none"; the text of an error number comes from
//            CUtil::GetErrorText. CIniFile::CreateEmptyFile throws
//            std::system_error, as its interface says.
// config/    The named methods answer TRUE/FALSE (bool or int) and write the
//            reason as one receive-log line through their context; nothing
//            throws out of the configuration, database errors included (a
//            DbError out-parameter inside, a log line and a neutral result
//            outside). XmlDocument::Save returns 0 or errno like platform/.
// transport/ The named methods answer TRUE/FALSE with the reason kept as
//            their last-error text (GetLastCommandResponse, m_sLastError)
//            and a log line. Below them sockets throw CWSocketException (a
//            Windows Sockets number) after a warning line; the connection
//            classes catch it in every named method. CSMTPException (a coded
//            number, after a warning line) is thrown by the SMTP
//            connection's TLS and proxy steps and caught again in the same
//            method (Connect, Send, Receive), and by CSMTPBodyPart::GetBody
//            for an attached file that cannot be read: that one passes
//            through CSMTPConnection::SendBodyPart and SendMessage and
//            through CSMTPMessage::ComposeText. It is caught by
//            SendComposedMail (ComposedMail.h), the one caller of
//            SendMessage, which counts the mail as not sent, and by
//            CSMTPMessage::SaveToDisk, which logs it and answers FALSE.
// rss/       As transport/: a failed fetch or send is a log line, a warning
//            mail where one is due, and FALSE.
// engine/    A pass never throws: it logs, leaves the message where it was
//            and goes on with the next one; catch (...) stands only at the
//            boundary of a pass or of one message. A second result goes
//            into an out-parameter only where the interface already has one.
//            Results: a question or a send of one thing answers bool, true
//            for done (SendWarningEmail, both forms; the send pass of an
//            account). The steps kept from the older interface answer an
//            int: TRUE/FALSE as 1/0 (CSmtpClient::Connect and SendMessage,
//            CMessage::DetectRecipients, CArchiveManager::Open and Reopen),
//            except CMessage::Open, which answers 0 for done and 1 for a
//            failure, as its callers test it.
