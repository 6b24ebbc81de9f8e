"""The default of a required parameter that follows an optional positional one."""


class _Required:
    def __repr__(self):
        return "REQUIRED"


REQUIRED = _Required()
