// Validates a HAR file against the HAR 1.2 schema: exits 0 when valid, else prints the errors.
// usage: node tests/har/validate.js FILE
const fs = require("fs");
const validator = require("har-validator");

const har = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
validator
  .har(har)
  .then(() => console.log("valid HAR"))
  .catch((error) => {
    console.error(JSON.stringify(error.errors || error.message, null, 2));
    process.exit(1);
  });
