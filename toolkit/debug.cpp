/*
 * Gives the toolkit's logging categories their one definition each, so that sources including
 * debug_p.h log through the same objects; the quoted names are what logging rules match.
 */
#include "debug_p.h"

namespace tk {

Q_LOGGING_CATEGORY(lcStacking, "lane.stacking", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLostClicks, "lane.lostclicks", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReclaim, "lane.reclaim", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBounds, "lane.bounds", QtInfoMsg)
Q_LOGGING_CATEGORY(lcScale, "lane.scale", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBus, "lane.bus", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRequests, "lane.requests", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPictures, "lane.pictures", QtInfoMsg)
Q_LOGGING_CATEGORY(lcX11, "lane.x11", QtInfoMsg)

}  // namespace tk
