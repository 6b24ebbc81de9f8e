/*
 * Joins the command modules through one shared table, so that no module has to know another. Each
 * registration function takes an ActionTable by reference and adds its declarations to it; the
 * console and device modules add the records of their reply types and the actions with their
 * parameters, errors and handlers. The functions return nothing, so a caller learns of no failure
 * from a result. Readers get the table from actionCatalog() as a const reference and cannot add to
 * it.
 */
#pragma once

#include "daemon/core/command.h"

namespace brovik {

// Every action and route of every module, with the areas of the reference.
const ActionTable& actionCatalog();

// Each module adds its actions (and routes) beside their bodies.
void registerTabActions(ActionTable& table);
void registerNavigationActions(ActionTable& table);
void registerFrameActions(ActionTable& table);
void registerPageActions(ActionTable& table);
void registerFormActions(ActionTable& table);
void registerConsoleActions(ActionTable& table);
void registerElementStateActions(ActionTable& table);
void registerExtractionActions(ActionTable& table);
void registerFormBatchActions(ActionTable& table);
void registerReportActions(ActionTable& table);
void registerScreenshotActions(ActionTable& table);
void registerFileActions(ActionTable& table);
void registerAccessibilityActions(ActionTable& table);
void registerSiteDataActions(ActionTable& table);
void registerMouseActions(ActionTable& table);
void registerDragActions(ActionTable& table);
void registerKeyboardActions(ActionTable& table);
void registerSnapshotActions(ActionTable& table);
void registerDialogActions(ActionTable& table);
void registerNetworkActions(ActionTable& table);
void registerDeviceActions(ActionTable& table);
void registerMockActions(ActionTable& table);
void registerDownloadActions(ActionTable& table);
void registerStateActions(ActionTable& table);
void registerReservedActions(ActionTable& table);
void registerEventRoutes(ActionTable& table);
void registerSessionRoutes(ActionTable& table);

}  // namespace brovik
