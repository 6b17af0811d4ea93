#include "dicom/internal/ToolkitLog.h"

#include "dicom/dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <QLoggingCategory>
#include <QString>

// Debug output (the toolkit's warnings) only when asked for by a logging rule.
Q_LOGGING_CATEGORY(lcToolkit, "quarnelwick.dicom.toolkit", QtWarningMsg)

namespace dicom::internal {

namespace {

// The toolkit calls its appenders under the appender's lock, on the thread that logs.
thread_local int openScopes = 0;
thread_local int linesThisParse = 0;
thread_local int droppedThisParse = 0;

class CategoryAppender : public dcmtk::log4cplus::Appender {
public:
    ~CategoryAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        const OFString& message = event.getMessage();
        // Header reads stop at Pixel Data on purpose; the toolkit reports every such stop.
        if (message.find("encountered, skipping rest of dataset") != OFString_npos)
            return;
        if (openScopes > 0 && ++linesThisParse > kMaxToolkitLogLinesPerParse) {
            ++droppedThisParse;
            return;
        }
        const QString text = QString::fromLocal8Bit(message.c_str(), qsizetype(message.length()));
        if (event.getLogLevel() >= OFLogger::ERROR_LOG_LEVEL)
            qCWarning(lcToolkit).noquote() << text;
        else
            qCDebug(lcToolkit).noquote() << text;
    }
};

} // namespace

void installToolkitLog()
{
    // A warning level that nobody reads would still cost the formatting of every warning: seconds
    // for a crafted file.
    OFLog::configure(lcToolkit().isDebugEnabled() ? OFLogger::WARN_LOG_LEVEL : OFLogger::ERROR_LOG_LEVEL);
    dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new CategoryAppender));
}

ToolkitLogScope::ToolkitLogScope()
{
    if (openScopes++ == 0) {
        linesThisParse = 0;
        droppedThisParse = 0;
    }
}

ToolkitLogScope::~ToolkitLogScope()
{
    if (--openScopes == 0 && droppedThisParse > 0)
        qCWarning(lcToolkit).noquote() << QStringLiteral("ещё %1 сообщений библиотеки DICOM об этом файле не показаны")
                                              .arg(droppedThisParse);
}

} // namespace dicom::internal
