<Profile Name="UserDefine">
  <Endpoint Name="Speakers" DataFlow="Out">
    <ApoEffect Name="SpeakerVol">
      <Property Name="Enable_SMART_VOLUME_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EXControl" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="SoundRadarControl" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerSetting">
      <Property Name="DevChannelNumControl" Value="8" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_Channel_COPY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_SwapSrBk_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerHWEQ">
      <Property Name="HWEQBassControl" Value="3.500000" UIName="" ValueType="" Args="0" ArgsType="" />
      <Property Name="HWEQTrebleControl" Value="-2.250000" UIName="" ValueType="" Args="0" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerVirtual">
      <Property Name="Enable_SS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="" Value="1" UIName="__Clockwise" ValueType="" Args="" ArgsType="" />
      <Property Name="" Value="0" UIName="__Manual" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
</Profile>
