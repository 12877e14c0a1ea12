// Makes the GUIDs of the headers that follow into definitions.
#pragma once
