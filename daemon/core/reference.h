#pragma once

// The reference documents, written from the action table alone: docs/actions.md,
// docs/actions.json and the OpenAPI document the daemon serves at GET /openapi.json (and
// docs/openapi.json). Each checks the table first and throws std::logic_error, naming the
// fault, when a declaration refers to something the table does not have.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "daemon/core/command.h"

namespace brovik {

// Every action's area is declared; every type (replies, JSON parameters' shapes, record
// fields, routes' data) parses and names only declared records; every record a reply or a
// JSON parameter reaches, nested ones included, is listed in the action's reply records.
void validateReference(const ActionTable& table);

std::string actionsMarkdown(const ActionTable& table);
std::string actionsJson(const ActionTable& table);
// OpenAPI 3.1: every route, /command with one request and one reply schema per action.
boost::json::object openApiDocument(const ActionTable& table);
// The document as docs/openapi.json holds it and GET /openapi.json serves it.
std::string openApiJson(const ActionTable& table);

// Indented JSON (two spaces, keys in stored order, UTF-8 kept) and a newline: the form of the
// JSON files in docs/.
std::string prettyJson(const boost::json::value& value);

// GET /openapi.json.
void registerReferenceRoutes(ActionTable& table);

}  // namespace brovik
