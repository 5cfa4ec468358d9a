"""The submodule quilvane.depthai and its Configuration: defaults, keywords, update, asDict and
the checks of the field properties."""
import sys

import pytest

import quilvane
from quilvane.depthai import Configuration

DEFAULTS = [
    ("useStereo", True), ("useFeatureTracker", True), ("fastVio", False),
    ("forceRectified", False), ("fastImu", False), ("useReaderThread", True),
    ("imuFrequencyHz", 500), ("ensureSufficientUsbSpeed", True), ("silenceUsbWarnings", False),
    ("monoQueueSize", 8), ("depthQueueSize", 20), ("imuQueueSize", 50),
    ("inputResolution", "400p"), ("recordingFolder", ""),
]


def public_names(namespace):
    return [name for name in vars(namespace) if not name.startswith("_")]


def test_submodule_is_entered_under_its_full_name_after_the_classes():
    assert public_names(quilvane)[-1] == "depthai"
    assert sys.modules["quilvane.depthai"] is quilvane.depthai
    assert quilvane.depthai.__name__ == "quilvane.depthai"
    assert quilvane.depthai.__doc__ is None
    assert public_names(quilvane.depthai) == ["Configuration", "Pipeline", "Session"]


def test_configuration_attributes_and_docstrings():
    assert public_names(Configuration) == [name for name, _ in DEFAULTS] + ["update", "asDict"]
    assert Configuration.__doc__ == "Plugin and Quilvane VIO SDK configuration variables."
    assert Configuration.update.__doc__.endswith(
        "\n\nUpdate the contents of this object with kwargs corresponding to a subset of the "
        "member names\n")
    assert Configuration.asDict.__doc__.endswith(
        "\n\nDictionary representation of this configuration.\n")


def test_as_dict_of_a_default_configuration_lists_the_fields_in_order():
    fields = Configuration().asDict()
    assert list(fields.items()) == DEFAULTS
    assert [type(value) for value in fields.values()] == [type(value) for _, value in DEFAULTS]


def test_keywords_change_only_the_fields_they_name():
    fields = Configuration(fastVio=True, imuQueueSize=10).asDict()
    expected = dict(DEFAULTS, fastVio=True, imuQueueSize=10)
    assert list(fields.items()) == list(expected.items())


def test_a_keyword_that_names_no_field_creates_nothing():
    with pytest.raises(AttributeError):
        Configuration(fastVio=True, noSuchField=1)


def test_update_assigns_in_order_and_stops_at_the_first_failure():
    configuration = Configuration()
    assert configuration.update() is None
    assert configuration.asDict() == dict(DEFAULTS)
    with pytest.raises(AttributeError):
        configuration.update(useStereo=False, noSuchField=1, fastImu=True)
    assert configuration.useStereo is False
    assert configuration.fastImu is False


@pytest.mark.parametrize("field, value, stored", [
    ("useStereo", 0, False),
    ("useStereo", 1, True),
    ("useStereo", None, False),
    ("imuFrequencyHz", 4294967295, 4294967295),
    ("monoQueueSize", 0, 0),
    ("inputResolution", "800p", "800p"),
    ("recordingFolder", b"/tmp/out", "/tmp/out"),
])
def test_field_properties_convert_what_they_accept(field, value, stored):
    configuration = Configuration()
    setattr(configuration, field, value)
    assert getattr(configuration, field) == stored
    assert type(getattr(configuration, field)) is type(stored)


@pytest.mark.parametrize("field, value", [
    ("useStereo", "yes"),
    ("imuFrequencyHz", -1),
    ("imuFrequencyHz", 4294967296),
    ("imuQueueSize", 10.0),
    ("depthQueueSize", "20"),
    ("inputResolution", 400),
    ("recordingFolder", None),
])
def test_field_properties_refuse_wrong_types_and_out_of_range_values(field, value):
    configuration = Configuration()
    with pytest.raises(TypeError):
        setattr(configuration, field, value)
    assert getattr(configuration, field) == dict(DEFAULTS)[field]
    with pytest.raises(TypeError):
        Configuration(**{field: value})


@pytest.mark.parametrize("field, value, error, message", [
    ("inputResolution", 5, TypeError, "Configuration.inputResolution must be a str, got 5 (int)"),
    ("inputResolution", "999p", ValueError,
     "Configuration.inputResolution must be \"400p\" or \"800p\", got '999p' (str)"),
    ("inputResolution", "720p", ValueError,
     "Configuration.inputResolution must be \"400p\" or \"800p\", got '720p' (str)"),
    ("useStereo", "yes", TypeError, "Configuration.useStereo must be True or False, got 'yes' (str)"),
    ("imuFrequencyHz", -1, TypeError,
     "Configuration.imuFrequencyHz must be an int from 0 to 4294967295, got -1 (int)"),
    ("imuQueueSize", 10.0, TypeError,
     "Configuration.imuQueueSize must be an int from 0 to 4294967295, got 10.0 (float)"),
    ("recordingFolder", None, TypeError,
     "Configuration.recordingFolder must be a str, got None (NoneType)"),
])
def test_refused_values_are_named_with_their_field_and_what_it_accepts(field, value, error,
                                                                       message):
    for assign in [lambda: setattr(Configuration(), field, value),
                   lambda: Configuration(**{field: value})]:
        with pytest.raises(error) as raised:
            assign()
        assert str(raised.value) == message


def test_a_refused_resolution_leaves_the_field_as_it_was():
    configuration = Configuration(inputResolution="800p")
    with pytest.raises(ValueError):
        configuration.inputResolution = "999p"
    assert configuration.inputResolution == "800p"


@pytest.mark.parametrize("field, default", DEFAULTS)
def test_every_field_documents_its_type_and_default(field, default):
    text = getattr(Configuration, field).__doc__
    shown = '"%s"' % default if isinstance(default, str) else str(default)
    assert text.startswith("%s, default %s: " % (type(default).__name__, shown))
    assert len(text.split(": ", 1)[1].split()) >= 3
