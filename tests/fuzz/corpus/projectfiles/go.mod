// tools
module "example.com/acme/tool/v2" // second

go 1.22

require golang.org/x/text v0.14.0
