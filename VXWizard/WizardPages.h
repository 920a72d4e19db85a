// The page classes the start menu and the start-up keys lead to.
#pragma once

#include "VXWizard/VXInterfacesU.h"

extern const TFrameClassInfo FrSettingsClass;
extern const TFrameClassInfo FrAddSharedFileStep1Class;
extern const TFrameClassInfo FrRemoveShareStep1Class;
extern const TFrameClassInfo FrFirstStepsClass;
