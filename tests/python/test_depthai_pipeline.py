"""Pipeline: the nodes, stream names, links and IMU settings it adds to a (fake) depthai
pipeline, its node properties and its constructors."""
import pytest

import depthai as dai
import quilvane_test_plugin as plugin
from quilvane.depthai import Configuration, Pipeline

DEFAULT_LOG = [
    "createStereoDepth() -> StereoDepth#0",
    "StereoDepth#0.setRectifyMirrorFrame(False)",
    "StereoDepth#0.setLeftRightCheck(True)",
    "createMonoCamera() -> MonoCamera#1",
    "createMonoCamera() -> MonoCamera#2",
    "MonoCamera#1.setResolution(SensorResolution.THE_400_P)",
    "MonoCamera#2.setResolution(SensorResolution.THE_400_P)",
    "createXLinkOut() -> XLinkOut#3",
    "XLinkOut#3.setStreamName('quilvane_secondary')",
    "MonoCamera#1.setBoardSocket(CameraBoardSocket.LEFT)",
    "MonoCamera#2.setBoardSocket(CameraBoardSocket.RIGHT)",
    "createFeatureTracker() -> FeatureTracker#4",
    "FeatureTracker#4.setHardwareResources(2, 2)",
    "createXLinkOut() -> XLinkOut#5",
    "XLinkOut#5.setStreamName('quilvane_trackedFeatures')",
    "FeatureTracker#4.outputFeatures.link(XLinkOut#5.input)",
    "MonoCamera#1.out.link(StereoDepth#0.left)",
    "MonoCamera#2.out.link(StereoDepth#0.right)",
    "StereoDepth#0.rectifiedLeft.link(XLinkOut#3.input)",
    "StereoDepth#0.rectifiedRight.link(FeatureTracker#4.inputImage)",
    "createXLinkOut() -> XLinkOut#6",
    "XLinkOut#6.setStreamName('quilvane_depth')",
    "StereoDepth#0.depth.link(XLinkOut#6.input)",
    "createIMU() -> IMU#7",
    "createXLinkOut() -> XLinkOut#8",
    "XLinkOut#8.setStreamName('quilvane_imu')",
    "IMU#7.enableIMUSensor(IMUSensor.ACCELEROMETER, 500)",
    "IMU#7.enableIMUSensor(IMUSensor.GYROSCOPE_UNCALIBRATED, 500)",
    "IMU#7.setBatchReportThreshold(8)",
    "IMU#7.setMaxBatchReports(15)",
    "IMU#7.out.link(XLinkOut#8.input)",
]


def build(**keywords):
    daiPipeline = dai.Pipeline()
    return daiPipeline, Pipeline(daiPipeline, Configuration(**keywords))


def test_default_pipeline_calls_in_order():
    daiPipeline = dai.Pipeline()
    Pipeline(daiPipeline)
    assert daiPipeline.log == DEFAULT_LOG


def role(node):
    """What a node is, independent of the order in which it was made."""
    if isinstance(node, dai.MonoCamera):
        return {dai.CameraBoardSocket.LEFT: "left", dai.CameraBoardSocket.RIGHT: "right"}[
            node.settings["setBoardSocket"]]
    return {dai.StereoDepth: "stereo", dai.FeatureTracker: "tracker", dai.IMU: "imu"}[type(node)]


def source_of(daiPipeline, target):
    sources = [source for source, into in daiPipeline.links if into is target]
    assert len(sources) == 1
    return "%s.%s" % (role(sources[0].node), sources[0].name)


def stream_sources(daiPipeline):
    return {node.getStreamName()[len("quilvane_"):]: source_of(daiPipeline, node.input)
            for node in daiPipeline.nodes if isinstance(node, dai.XLinkOut)}


def metadata_only_streams(daiPipeline):
    return [node.getStreamName() for node in daiPipeline.nodes
            if isinstance(node, dai.XLinkOut) and node.settings.get("setMetadataOnly")]


# (flags, (primary camera, secondary camera), streams and their sources, tracker input)
MODES = [
    (dict(),
     ("left", "right"),
     {"secondary": "stereo.rectifiedLeft", "trackedFeatures": "tracker.outputFeatures",
      "depth": "stereo.depth", "imu": "imu.out"},
     "stereo.rectifiedRight"),
    (dict(useFeatureTracker=False),
     ("left", "right"),
     {"primary": "stereo.rectifiedLeft", "secondary": "stereo.rectifiedRight", "imu": "imu.out"},
     None),
    (dict(useStereo=False, forceRectified=True),
     ("right", "left"),
     {"primary": "tracker.passthroughInputImage", "trackedFeatures": "tracker.outputFeatures",
      "imu": "imu.out"},
     "stereo.rectifiedRight"),
    (dict(useStereo=False, forceRectified=True, useFeatureTracker=False),
     ("right", "left"),
     {"primary": "stereo.rectifiedRight", "imu": "imu.out"},
     None),
    (dict(useStereo=False),
     ("right", None),
     {"primary": "tracker.passthroughInputImage", "trackedFeatures": "tracker.outputFeatures",
      "imu": "imu.out"},
     "right.out"),
    (dict(useStereo=False, useFeatureTracker=False),
     ("right", None),
     {"primary": "right.out", "imu": "imu.out"},
     None),
]


@pytest.mark.parametrize("flags, cameras, streams, trackerInput", MODES)
def test_graph_of_each_mode(flags, cameras, streams, trackerInput):
    daiPipeline, pipeline = build(**flags)
    assert role(pipeline.monoPrimary) == cameras[0]
    if cameras[1] is None:
        for absent in ("monoSecondary", "monoLeft", "stereo"):
            with pytest.raises(TypeError):
                getattr(pipeline, absent)
    else:
        assert role(pipeline.monoSecondary) == cameras[1]
    assert stream_sources(daiPipeline) == streams
    trackers = [node for node in daiPipeline.nodes if isinstance(node, dai.FeatureTracker)]
    if trackerInput is None:
        assert trackers == []
    else:
        assert source_of(daiPipeline, trackers[0].inputImage) == trackerInput
    # Features tracked on the device: the images behind them travel as metadata only.
    expected_metadata = ["quilvane_primary"] if streams.get("primary", "").startswith(
        "tracker.") else []
    assert metadata_only_streams(daiPipeline) == expected_metadata
    # Every mono camera runs at the input resolution; the synced ports are never linked.
    for node in daiPipeline.nodes:
        if isinstance(node, dai.MonoCamera):
            assert node.settings["setResolution"] == \
                dai.MonoCameraProperties.SensorResolution.THE_400_P
        if isinstance(node, dai.StereoDepth):
            linked = {source.name for source, _ in daiPipeline.links if source.node is node}
            assert not linked & {"syncedLeft", "syncedRight"}


def test_stereo_node_without_depth_gets_the_full_rectification_settings():
    daiPipeline, pipeline = build(useStereo=False, forceRectified=True, useFeatureTracker=False)
    stereo = pipeline.stereo.name
    calls = [line for line in daiPipeline.log if line.startswith(stereo + ".set")
             or line.startswith(stereo + ".initialConfig")]
    assert calls == [
        stereo + ".setRectifyMirrorFrame(False)",
        stereo + ".initialConfig.setConfidenceThreshold(200)",
        stereo + ".initialConfig.setMedianFilter(MedianFilter.MEDIAN_OFF)",
        stereo + ".setRectifyEdgeFillColor(0)",
        stereo + ".setLeftRightCheck(False)",
        stereo + ".setExtendedDisparity(False)",
        stereo + ".setSubpixel(False)",
    ]
    # Only the rectified right image reaches a stream.
    assert [source.name for source, _ in daiPipeline.links if source.node is pipeline.stereo] \
        == ["rectifiedRight"]


@pytest.mark.parametrize("flags, threshold, reports", [
    (dict(), 8, 15),
    (dict(fastImu=True), 0, 0),
])
def test_imu_batching(flags, threshold, reports):
    _, pipeline = build(imuFrequencyHz=200, **flags)
    assert pipeline.imu.enabledSensors == [(dai.IMUSensor.ACCELEROMETER, 200),
                                           (dai.IMUSensor.GYROSCOPE_UNCALIBRATED, 200)]
    assert pipeline.imu.settings["setBatchReportThreshold"] == threshold
    assert pipeline.imu.settings["setMaxBatchReports"] == reports


def test_800p_input_sets_both_cameras_to_the_800p_sensor_mode():
    daiPipeline, _ = build(inputResolution="800p")
    resolutions = [node.settings["setResolution"] for node in daiPipeline.nodes
                   if isinstance(node, dai.MonoCamera)]
    assert resolutions == [dai.MonoCameraProperties.SensorResolution.THE_800_P] * 2


@pytest.mark.parametrize("text, message", [
    ("720p", "unsupported gray inputResolution: THE_720_P"),
    ("400P", "invalid inputResolution 400P"),
    ("", "invalid inputResolution "),
])
def test_unsupported_input_resolution_fails_after_the_cameras_were_added(text, message):
    # Python's Configuration refuses these texts; the plug-in's own check stays the last guard.
    daiPipeline = dai.Pipeline()
    with pytest.raises(RuntimeError) as error:
        plugin.pipelineWithInputResolution(daiPipeline, text)
    assert str(error.value) == "Quilvane SDK:  error: " + message
    assert daiPipeline.log[-2:] == ["createMonoCamera() -> MonoCamera#1",
                                    "createMonoCamera() -> MonoCamera#2"]


def test_a_keyword_configuration_is_checked_before_any_node_is_added():
    daiPipeline = dai.Pipeline()
    with pytest.raises(ValueError, match='inputResolution must be "400p" or "800p"'):
        Pipeline(daiPipeline, inputResolution="720p")
    assert daiPipeline.log == []


@pytest.mark.parametrize("arguments, keywords", [
    ((None,), {}), ((None, Configuration()), {}), ((None,), {"useStereo": False})])
def test_none_for_the_depthai_pipeline_is_named_as_such(arguments, keywords):
    with pytest.raises(TypeError, match="Pipeline needs a depthai.Pipeline as its first "
                                        "argument, got None"):
        Pipeline(*arguments, **keywords)


def test_pipeline_attributes_and_docstrings():
    assert [name for name in vars(Pipeline) if not name.startswith("_")] == [
        "startSession", "imu", "monoLeft", "monoRight", "monoPrimary", "monoSecondary", "stereo",
        "featureTracker", "xoutImu", "xoutLeft", "xoutRight", "xoutFeatures", "xoutDepth"]
    assert Pipeline.__doc__.endswith("replace or configure all parts manually. ")
    assert Pipeline.startSession.__doc__.endswith(
        "\n\nStart a VIO session. The argument must be a ``depthai.Device``\n")


def test_node_properties():
    daiPipeline, pipeline = build()
    imuStream = [node for node in daiPipeline.nodes
                 if isinstance(node, dai.XLinkOut) and node.getStreamName() == "quilvane_imu"]
    assert pipeline.xoutImu is imuStream[0]
    assert pipeline.xoutRight.getStreamName() == "quilvane_secondary"
    assert pipeline.xoutFeatures.getStreamName() == "quilvane_trackedFeatures"
    assert pipeline.xoutDepth.getStreamName() == "quilvane_depth"
    assert pipeline.monoPrimary is pipeline.monoLeft
    with pytest.raises(TypeError):
        pipeline.xoutLeft
    replacement = object()
    pipeline.monoLeft = replacement
    assert pipeline.monoLeft is replacement
    pipeline.xoutLeft = None
    assert pipeline.xoutLeft is None


def test_constructors_agree_and_keep_their_own_copy_of_the_configuration():
    logs = []
    for make in (lambda p: Pipeline(p), lambda p: Pipeline(p, Configuration())):
        daiPipeline = dai.Pipeline()
        make(daiPipeline)
        logs.append(daiPipeline.log)
    assert logs == [DEFAULT_LOG, DEFAULT_LOG]

    byKeyword = build(useStereo=False)[0].log
    daiPipeline = dai.Pipeline()
    Pipeline(daiPipeline, useStereo=False)
    assert daiPipeline.log == byKeyword

    configuration = Configuration(fastVio=True)
    pipeline = Pipeline(dai.Pipeline(), configuration)
    configuration.fastVio = False
    configuration.recordingFolder = "elsewhere"
    kept = plugin.pipelineInternals(pipeline)[0]
    assert kept.asDict() == Configuration(fastVio=True).asDict()


def test_constructor_refusals_leave_no_pipeline():
    with pytest.raises(TypeError):
        Pipeline(dai.Pipeline(), {"useStereo": False})
    daiPipeline = dai.Pipeline()
    with pytest.raises(AttributeError):
        Pipeline(daiPipeline, noSuchField=True)
    assert daiPipeline.log == []


def test_what_the_pipeline_keeps_for_the_session():
    _, pipeline = build()
    configuration, imuToCamera, presets, hasPrimary, hasSecondary = \
        plugin.pipelineInternals(pipeline)
    assert imuToCamera == [[0.0, -1.0, 0.0, -0.023099999874830246],
                           [1.0, 0.0, 0.0, 0.016720000654459],
                           [0.0, 0.0, 1.0, 0.0024999999441206455],
                           [0.0, 0.0, 0.0, 1.0]]
    assert presets == plugin.getYAMLConfiguration(configuration)
    assert (hasPrimary, hasSecondary) == (False, True)
    assert (plugin.pipelineInternals(build(useStereo=False)[1])[3:]) == (True, False)


def test_python_errors_of_depthai_calls_propagate():
    daiPipeline = dai.Pipeline()

    def broken():
        raise ValueError("no feature tracker on this device")
    daiPipeline.createFeatureTracker = broken
    with pytest.raises(ValueError, match="no feature tracker"):
        Pipeline(daiPipeline)
