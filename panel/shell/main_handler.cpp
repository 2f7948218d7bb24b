#include "panel/shell/main_handler.h"

#include "platform/win32/sync.h"

CMainHandler::CMainHandler() : CBaseHandler(u"MainWindow"), m_pSpeakerTest(std::make_unique<CSpeakerTestPlayer>()) {}

CMainHandler::~CMainHandler() { WaitForStopWorker(INFINITE); }
